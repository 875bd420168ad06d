#include "app/rows/PcieIdentity.h"

#include "app/rows/RowRules.h"
#include "device/AdapterRegisters.h"
#include "device/DeviceIdentity.h"
#include "device/DeviceRegisters.h"

namespace tarn::app
{

namespace
{

// A Duma-TB's MIDI tunnel is used from its firmware 6.5 on.
constexpr uint16_t kDumaTbTunnelFirmware = versionValue(6, 5);

struct AcceptedKind
{
    uint8_t familyId;
    uint8_t modelId;
};

// The adapter kinds that get a row in the PCI Express phase.
std::optional<AcceptedKind> acceptedKind(uint16_t kind)
{
    switch (kind)
    {
    case ADAPTER_DI_DI: return AcceptedKind{FAMILY_DI_DI, FAMILY_DI_DI};
    case ADAPTER_DGX40E:
    case ADAPTER_DGX40E_SRC:
    case ADAPTER_DGX40E_50: return AcceptedKind{FAMILY_DGX40E, static_cast<uint8_t>(kind)};
    case ADAPTER_M48:
    case ADAPTER_M24: return AcceptedKind{FAMILY_M48, static_cast<uint8_t>(kind)};
    case ADAPTER_ROOK: return AcceptedKind{FAMILY_ROOK, FAMILY_ROOK};
    // The Thunderbolt cards in a host: a DI-DI, or a DU-DI3 in the newer hosts.
    case ADAPTER_CANTOR16_TB:
    case ADAPTER_CANTOR8_TB:
    case ADAPTER_DUMA_TB:
    case ADAPTER_CANTORK_TB: return AcceptedKind{FAMILY_DI_DI, FAMILY_DI_DI};
    case ADAPTER_DUMA_TB3:
    case ADAPTER_CANTORK_TB3: return AcceptedKind{FAMILY_DU_DI3, FAMILY_DU_DI3};
    default: return std::nullopt;
    }
}

} // namespace

juce::String adapterRowName(uint16_t kind, uint16_t adapterIndex, uint16_t reportedIndex)
{
    using tarn::device::adapterName;
    if (! tarn::device::adapterInHost(kind))
        return (juce::String(reportedIndex + 1) + ": " + adapterName(kind)).substring(0, 79);
    return juce::String(adapterIndex + 1) + ": " + adapterName(tarn::device::adapterCard(kind)) + " in "
           + adapterName(kind);
}

std::optional<PcieRow> derivePcieRow(const PcieRegisters& r, bool optionProm1, bool optionProm2)
{
    const auto accepted = acceptedKind(r.kind);
    if (! accepted)
        return std::nullopt;

    PcieRow row;
    RowIdentity& id = row.identity;
    id.familyId = accepted->familyId;
    id.modelId = accepted->modelId;
    id.serialNumber = r.serialNumber;
    id.revisionHigh = tarn::device::pcie::revisionHigh(r.revision);
    id.revisionLow = tarn::device::pcie::revisionLow(r.revision);
    id.firmwareDate = r.date;
    id.pcbRevision = static_cast<uint8_t>(r.pcb & 0xFF);
    row.progState = tarn::device::pcie::miStatState(r.miStat);
    row.progProgress = tarn::device::pcie::miStatProgress(r.miStat);
    id.prom2Selected = (r.miStat & tarn::device::pcie::kMiStatProm2) != 0 ? 1 : 0;
    id.promChoice = devicePromChoice(optionProm1, optionProm2);
    id.name = adapterRowName(r.kind, r.adapterIndex, r.reportedIndex);

    row.oldDumaTbFirmware = r.kind == ADAPTER_DUMA_TB
                            && versionValue(id.revisionHigh, id.revisionLow) < kDumaTbTunnelFirmware;

    if (r.kind == ADAPTER_ROOK)
    {
        // The Rook's revision word is laid out as a remote device's firmware word.
        row.rook = true;
        id.revisionHigh = tarn::device::firmwareRevisionHigh(r.revision);
        id.revisionLow = tarn::device::firmwareRevisionLow(r.revision);
        id.firmwareDate = static_cast<uint32_t>(r.rookDateHigh) << 8 | r.rookDateLow;
        id.serialNumber = r.rookSerialNumber;
        id.prom2Selected = r.rookPromSwitchRead && tarn::device::rook::selectsProm2(r.rookPromSwitch) ? 1 : 0;
    }
    return row;
}

} // namespace tarn::app
