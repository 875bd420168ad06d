/*
 * Turns the register values the scan read from one PCI Express adapter into that adapter's row, or
 * into nothing when the adapter table does not list its kind. derivePcieRow first fills every
 * identity field from the generic registers and the MISTAT word. It then overwrites the revision,
 * date, serial number and PROM2 flag from the Rook's own registers when the family table routes
 * the adapter as a Rook. adapterRowName builds the row's display name, and the caller supplies the
 * PROM options from the command line.
 */
#include "app/rows/PcieIdentity.h"

#include "app/rows/RowRules.h"
#include "device/AdapterRegisters.h"
#include "device/DeviceIdentity.h"
#include "device/DeviceRegisters.h"
#include "device/families/FamilyTable.h"

namespace tarn::app
{

namespace
{

// A Duma-TB's MIDI tunnel is used from its firmware 6.5 on.
constexpr uint16_t kDumaTbTunnelFirmware = versionValue(6, 5);

} // namespace

juce::String adapterRowName(uint16_t kind, uint16_t adapterIndex, uint16_t reportedIndex)
{
    using tarn::device::adapterName;
    // A card of its own is numbered from the driver's index, so reportedIndex 0 gives "1: <name>",
    // cut to 79 characters.
    if (! tarn::device::adapterInHost(kind))
        return (juce::String(reportedIndex + 1) + ": " + adapterName(kind)).substring(0, 79);
    // A card in a host is numbered from adapterIndex and named after adapterCard(kind), followed
    // by " in " and the host's name.
    return juce::String(adapterIndex + 1) + ": " + adapterName(tarn::device::adapterCard(kind)) + " in "
           + adapterName(kind);
}

std::optional<PcieRow> derivePcieRow(const PcieRegisters& r, bool optionProm1, bool optionProm2)
{
    // The adapter kinds that get a row in the PCI Express phase.
    const auto* accepted = tarn::device::adapterRow(r.kind);
    // An unlisted kind gives no row, so the caller adds nothing for that adapter.
    if (accepted == nullptr)
        return std::nullopt;

    PcieRow row;
    RowIdentity& id = row.identity;
    id.familyId = accepted->family;
    id.modelId = accepted->model;
    id.serialNumber = r.serialNumber;
    id.revisionHigh = tarn::device::pcie::revisionHigh(r.revision);
    id.revisionLow = tarn::device::pcie::revisionLow(r.revision);
    id.firmwareDate = r.date;
    // Only the low byte of the PCB register is kept.
    id.pcbRevision = static_cast<uint8_t>(r.pcb & 0xFF);
    row.progState = tarn::device::pcie::miStatState(r.miStat);
    row.progProgress = tarn::device::pcie::miStatProgress(r.miStat);
    id.prom2Selected = (r.miStat & tarn::device::pcie::kMiStatProm2) != 0 ? 1 : 0;
    id.promChoice = devicePromChoice(optionProm1, optionProm2);
    id.name = adapterRowName(r.kind, r.adapterIndex, r.reportedIndex);

    // This uses the PCI Express revision decoded just above, before any Rook override below
    // replaces it.
    row.oldDumaTbFirmware = r.kind == ADAPTER_DUMA_TB
                            && versionValue(id.revisionHigh, id.revisionLow) < kDumaTbTunnelFirmware;

    // These overrides must stay after the generic assignments above, because they replace fields
    // already set there.
    if (tarn::device::familyTraits(id.familyId).route == tarn::device::Route::rook)
    {
        // The Rook's revision word is laid out as a remote device's firmware word.
        row.rook = true;
        id.revisionHigh = tarn::device::firmwareRevisionHigh(r.revision);
        id.revisionLow = tarn::device::firmwareRevisionLow(r.revision);
        // The date is rebuilt as high << 8 | low, so 0x12 and 0x34 give 0x1234, and two failed
        // reads give 0xFFFF.
        id.firmwareDate = static_cast<uint32_t>(r.rookDateHigh) << 8 | r.rookDateLow;
        id.serialNumber = r.rookSerialNumber;
        // An unreadable switch gives 0, replacing the MISTAT bit used above.
        id.prom2Selected = r.rookPromSwitchRead && tarn::device::rook::selectsProm2(r.rookPromSwitch) ? 1 : 0;
    }
    return row;
}

} // namespace tarn::app
