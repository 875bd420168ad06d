/*
 * Derives the rows of a remote device from the register image it sent: the device's own row, then
 * optionally a row for its expansion card and a row for a fitted module. The family table decides
 * all per-family behaviour: where the date comes from, whether the low revision is shown, the PROM
 * switch register, and how card and module rows are filled. Register reads beyond the image return
 * 0, and a device whose serial number is already listed yields no rows at all. Small helpers map
 * interface types to row kinds, choose the Weft module flags and the PROM choice, and look up
 * release dates per family.
 */
#include "app/rows/RemoteIdentity.h"

#include "device/DeviceRegisters.h"
#include "device/MidiInterface.h"
#include "device/families/FamilyTable.h"

#include <algorithm>
#include <cstring>

namespace tarn::app
{

using tarn::device::firmwarePcbRevision;
using tarn::device::firmwareRevisionHigh;
using tarn::device::firmwareRevisionLow;
using tarn::device::serialFromRegisters;

using tarn::device::Family;
using tarn::device::familyTraits;
using tarn::device::releaseDate;

// The release dates by family, as the family table lists them.
uint16_t cantorReleaseDate(uint8_t revisionHigh)
{
    // The low revision is passed as 0, so only the high revision selects an entry.
    return releaseDate(familyTraits(Family::cantor16).releaseDates, revisionHigh, 0);
}

uint16_t dumaReleaseDate(uint8_t revisionHigh, uint8_t revisionLow)
{
    return releaseDate(familyTraits(Family::duma).releaseDates, revisionHigh, revisionLow);
}

uint16_t deZeReleaseDate(uint8_t revisionHigh, uint8_t revisionLow)
{
    return releaseDate(familyTraits(Family::deZe).releaseDates, revisionHigh, revisionLow);
}

uint16_t diRuzezReleaseDate(uint8_t revisionHigh, uint8_t revisionLow)
{
    return releaseDate(familyTraits(Family::diRuzez).releaseDates, revisionHigh, revisionLow);
}

uint16_t roZoriReleaseDate(uint8_t revisionHigh)
{
    return releaseDate(familyTraits(Family::roZori).releaseDates, revisionHigh, 0);
}

uint16_t deVarReleaseDate(uint8_t revisionHigh)
{
    return releaseDate(familyTraits(Family::deVar).releaseDates, revisionHigh, 0);
}

uint8_t remoteRowKind(int interfaceType)
{
    switch (interfaceType)
    {
    case INTERFACE_TYPE_HAL:
    case INTERFACE_TYPE_PORT:
    // Only these three interface types keep their own value as the row kind.
    case INTERFACE_TYPE_WEFT: return static_cast<uint8_t>(interfaceType);
    // Any other type, including the 0 the caller passes when a device has no transport, becomes
    // ROW_KIND_OTHER.
    default: return ROW_KIND_OTHER;
    }
}

uint8_t weftModuleFlags(const char* moduleModel)
{
    // This compares only the first 10 characters, exactly the length of "Selvedge-3", so longer
    // names with that prefix match; a null name gives 2.
    const bool third = moduleModel != nullptr && std::strncmp(moduleModel, "Selvedge-3", 10) == 0;
    return third ? 3 : 2;
}

uint8_t devicePromChoice(bool prom1, bool prom2)
{
    // Without prom1 the result is 1 whatever prom2 is; with prom1 it is 2 when prom2 is set, else
    // 0.
    if (!prom1)
        return 1;
    return prom2 ? 2 : 0;
}

RemoteRows deriveRemoteRows(std::span<const uint8_t> image, uint8_t kind, uint16_t index,
                            std::span<const uint32_t> listedSerials, bool optionProm1, bool optionProm2,
                            const ModelNamer& modelName)
{
    // A short or empty image reads as zeros instead of being read past its end.
    const auto reg = [&image](size_t n) -> uint8_t { return n < image.size() ? image[n] : 0; };

    using tarn::device::DateSource;
    const uint8_t model = tarn::device::effectiveFamily(reg(REG_DEVICE_ID), reg(REG_CANTORK_MARK));
    const auto& traits = familyTraits(model);
    const uint8_t card = tarn::device::hostCardFamily(reg(REG_HOST_CARD));

    RowIdentity own;
    own.familyId = model;
    own.modelId = model;
    // A field B of 0 or 255 gives the invalid serial number.
    own.serialNumber =
        serialFromRegisters(model, reg(REG_SERIAL_B), reg(REG_SERIAL_A), reg(REG_SERIAL_LOW), reg(REG_SERIAL_HIGH));

    // The word is little-endian: lo 0x05 and hi 0x21 give 0x2105.
    const uint16_t fw = static_cast<uint16_t>(reg(REG_FIRMWARE_LO) | reg(REG_FIRMWARE_HI) << 8);
    own.revisionHigh = firmwareRevisionHigh(fw);
    // Families that hide the low revision keep it at 0, and the release-date lookup below then
    // uses 0 as well.
    own.revisionLow = traits.showsRevisionLow ? firmwareRevisionLow(fw) : 0;
    own.pcbRevision = firmwarePcbRevision(fw);

    const uint16_t reportedDate = static_cast<uint16_t>(reg(REG_DATE_LO) | reg(REG_DATE_HI) << 8);
    const uint16_t released = releaseDate(traits.releaseDates, own.revisionHigh, own.revisionLow);
    switch (traits.date)
    {
    case DateSource::reported: own.firmwareDate = reportedDate; break;
    case DateSource::released: own.firmwareDate = released; break;
    case DateSource::releasedBelow:
        // The reported date is used once either threshold is reached. With a reportedFromPcb of 3,
        // PCB 3 uses the reported date, while PCB 2 with a high revision below reportedFromHigh
        // uses the release date.
        own.firmwareDate = (own.pcbRevision >= traits.reportedFromPcb || own.revisionHigh >= traits.reportedFromHigh)
                               ? reportedDate
                               : released;
        break;
    case DateSource::none: own.firmwareDate = 0; break;
    }

    // The ternary applies to the whole || expression, so a family without a switch register (reg
    // 0) always gets 1.
    own.prom2Selected =
        traits.promSwitch.reg == 0 || tarn::device::selectsProm2(traits.promSwitch, reg(traits.promSwitch.reg)) ? 1
                                                                                                                : 0;
    own.promChoice = devicePromChoice(optionProm1, optionProm2);

    RemoteRows out;
    // The match is checked after the identity is derived but before naming; a match returns no
    // rows and leaves hasWeftCard false.
    if (std::find(listedSerials.begin(), listedSerials.end(), own.serialNumber) != listedSerials.end())
        return out;

    // For example, model 0x12 with card 0x03 gives 0x1203; with no card the model alone is used.
    // Without a namer the name stays empty.
    const uint16_t compound = card != 0 ? static_cast<uint16_t>(model << 8 | card) : model;
    const juce::String deviceName = modelName ? modelName(compound) : juce::String();
    own.name = deviceName;
    out.rows.push_back(own);

    // Card and module rows: PROM2 selected and PROM choice stay 1.
    using tarn::device::CardRevisionLow;
    using tarn::device::CardSerial;
    using tarn::device::HostCardLow;
    const auto& cardTraits = familyTraits(card);
    const auto& cardRow = cardTraits.card;
    // A card row needs a named card entry, and a weftOnly card gets a row only on the Weft
    // transport.
    if (card != 0 && cardRow.name != nullptr && (! cardRow.weftOnly || kind == INTERFACE_TYPE_WEFT))
    {
        RowIdentity r;
        r.familyId = card;
        r.modelId = card;
        r.revisionHigh = reg(REG_CARD_REVISION_HIGH);
        r.pcbRevision = reg(REG_CARD_PCB);
        r.name = juce::String(cardRow.name) + " in " + deviceName;
        switch (cardRow.serial)
        {
        case CardSerial::none: r.serialNumber = 0; break;
        case CardSerial::host: r.serialNumber = own.serialNumber; break;
        case CardSerial::ownRegisters:
            r.serialNumber = serialFromRegisters(card, reg(REG_DI_RUZEZ_SERIAL_B), reg(REG_DI_RUZEZ_SERIAL_A),
                                                 reg(REG_DI_RUZEZ_SERIAL_LOW), reg(REG_DI_RUZEZ_SERIAL_HIGH));
            break;
        }
        switch (cardRow.revisionLow)
        {
        case CardRevisionLow::zero: r.revisionLow = 0; break;
        case CardRevisionLow::host: r.revisionLow = own.revisionLow; break;
        case CardRevisionLow::hostReport:
            switch (traits.hostCardLow)
            {
            case HostCardLow::two: r.revisionLow = 2; break;
            case HostCardLow::register20:
                // A register value of 0xFF is shown as low revision 2.
                r.revisionLow = reg(REG_CARD_REVISION_LOW) == 0xFF ? 2 : reg(REG_CARD_REVISION_LOW);
                break;
            case HostCardLow::zero: r.revisionLow = 0; break;
            }
            break;
        }
        // The date comes from the card family's table, not the host's, keyed by the card's own
        // revision.
        r.firmwareDate = releaseDate(cardTraits.releaseDates, r.revisionHigh, r.revisionLow);
        // Only weftOnly cards produce the note the caller passes on to the Weft transport.
        if (cardRow.weftOnly)
        {
            out.hasWeftCard = true;
            out.weftCard = {index, r.pcbRevision, r.revisionHigh, r.revisionLow};
        }
        out.rows.push_back(r);
    }

    // A module row is made only when its family names a register (non-zero) and that register
    // holds the expected value; its low revision stays 0.
    if (const auto& fitted = traits.module; fitted.reg != 0 && reg(fitted.reg) == fitted.value)
    {
        RowIdentity r;
        r.familyId = fitted.family;
        r.modelId = fitted.family;
        r.serialNumber = 0;
        r.revisionHigh = reg(fitted.revisionRegister);
        r.firmwareDate = releaseDate(familyTraits(fitted.family).releaseDates, r.revisionHigh, 0);
        r.name = fitted.name;
        out.rows.push_back(r);
    }
    return out;
}

} // namespace tarn::app
