#include "app/rows/PcieIdentity.h"

#include "device/DeviceIdentity.h"

namespace tarn::app
{

namespace
{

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
    case 0x14: return AcceptedKind{20, 20};
    case 0x28:
    case 0x29:
    case 0x30: return AcceptedKind{40, static_cast<uint8_t>(kind)};
    case 0x33:
    case 0x34: return AcceptedKind{51, static_cast<uint8_t>(kind)};
    case kAdapterKindRook: return AcceptedKind{97, 97};
    case 0x2614:
    case 0x2714:
    case kAdapterKindDumaTb:
    case 0x6014: return AcceptedKind{20, 20};
    case 0x3116:
    case 0x6016: return AcceptedKind{22, 22};
    default: return std::nullopt;
    }
}

} // namespace

juce::String adapterRowName(uint16_t kind, uint16_t adapterIndex, uint16_t reportedIndex)
{
    using tarn::device::adapterName;
    if (kind < 0x100)
        return (juce::String(reportedIndex + 1) + ": " + adapterName(kind)).substring(0, 79);
    return juce::String(adapterIndex + 1) + ": " + adapterName(kind & 0xFF) + " in " + adapterName(kind);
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
    id.revisionHigh = static_cast<uint8_t>(r.revision & 0xFF);
    id.revisionLow = static_cast<uint8_t>((r.revision >> 8) & 0xFF);
    id.firmwareDate = r.date;
    id.pcbRevision = static_cast<uint8_t>(r.pcb & 0xFF);
    row.progState = static_cast<uint8_t>((r.miStat >> 8) & 0x3);
    row.progProgress = static_cast<uint8_t>((r.miStat >> 10) & 0x7);
    id.prom2Selected = static_cast<uint8_t>((r.miStat >> 14) & 0x1);
    id.promChoice = devicePromChoice(optionProm1, optionProm2);
    id.name = adapterRowName(r.kind, r.adapterIndex, r.reportedIndex);

    row.oldDumaTbFirmware = r.kind == kAdapterKindDumaTb
                            && (id.revisionHigh < 6 || (id.revisionHigh == 6 && id.revisionLow < 5));

    if (r.kind == kAdapterKindRook)
    {
        row.rook = true;
        id.revisionHigh = static_cast<uint8_t>(r.revision & 0x3F);
        id.revisionLow = static_cast<uint8_t>((r.revision >> 6) & 0x3F);
        id.firmwareDate = static_cast<uint32_t>(r.rookDateHigh) << 8 | r.rookDateLow;
        id.serialNumber = r.rookSerialNumber;
        id.prom2Selected = r.rookPromSwitchRead && (r.rookPromSwitch & 0x20) != 0 && (r.rookPromSwitch & 0x10) == 0
                               ? 1
                               : 0;
    }
    return row;
}

} // namespace tarn::app
