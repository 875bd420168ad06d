#include "app/rows/RowView.h"

#include "app/library/FirmwareLibrary.h"
#include "app/rows/RowRules.h"
#include "device/DeviceIdentity.h"
#include "device/families/FamilyTable.h"

#include <array>

namespace tarn::app
{

namespace
{

// A date word whose year offset reaches this lies after 2100: not a date.
constexpr int kFirstInvalidYearOffset = 101;

} // namespace

RowLabels rowLabels(const RowIdentity& identity)
{
    return {identity.name, tarn::device::rowSerialNumberText(identity.serialNumber, identity.modelId),
            versionText(identity.revisionHigh, identity.revisionLow), firmwareDateLabelText(identity.firmwareDate)};
}

std::optional<size_t> choicePosition(int itemId, size_t count)
{
    // Unsigned: an id below the base wraps beyond any list.
    const auto position = static_cast<uint32_t>(itemId - kFirstChoiceId);
    if (position >= count)
        return std::nullopt;
    return position;
}

ChoiceItem choiceItem(std::span<FirmwareEntry* const> list, size_t position)
{
    const FirmwareEntry& offer = *list[position];
    return {versionText(offer.revHi, offer.revLo), kFirstChoiceId + static_cast<int>(position)};
}

AddedChoices addedFirmwareChoices(const RowIdentity& row, size_t earlierCount, const FirmwareEntry* selectedOffer,
                                  std::span<FirmwareEntry* const> offers, OfferRule suits)
{
    AddedChoices added;
    added.offers.reserve(offers.size());
    uint16_t bestValue = selectedOffer != nullptr ? versionValue(selectedOffer->revHi, selectedOffer->revLo) : 0;
    // The rule depends on the offer's PCB revision alone here: asked once for each.
    enum : uint8_t { unknown, yes, no };
    std::array<uint8_t, 256> suitsPcb {};
    for (FirmwareEntry* entry : offers)
    {
        // A local file is offered once its digest is known, and never
        // when it could not be computed.
        if (entry->digestPending || entry->unhashed || entry->deviceId != row.familyId)
            continue;
        uint8_t& rule = suitsPcb[entry->pcbRev];
        if (rule == unknown)
            rule = suits(row.familyId, entry->pcbRev, row.pcbRevision) ? yes : no;
        if (rule == no)
            continue;
        const size_t position = earlierCount + added.offers.size();
        added.offers.push_back(entry);
        if (const uint16_t value = versionValue(entry->revHi, entry->revLo); value > bestValue)
        {
            bestValue = value;
            added.selected = position;
        }
    }
    return added;
}

FirmwareChoices fillFirmwareChoices(const RowIdentity& row, std::span<FirmwareEntry* const> earlier,
                                    std::span<FirmwareEntry* const> offers, OfferRule suits)
{
    // A fill is what the offers add behind the earlier ones, its best chosen
    // among its own offers alone.
    AddedChoices added = addedFirmwareChoices(row, earlier.size(), nullptr, offers, suits);
    FirmwareChoices fill;
    fill.list.reserve(earlier.size() + added.offers.size());
    fill.list.assign(earlier.begin(), earlier.end());
    fill.list.insert(fill.list.end(), added.offers.begin(), added.offers.end());
    fill.firstItem = earlier.size();
    fill.selected = added.selected;
    return fill;
}

std::optional<RowStatus> rowStatus(const RowIdentity& row, uint8_t kind, const FirmwareEntry* offer, bool jobEnded,
                                   size_t index, const StatusOptions& options)
{
    if (offer == nullptr || jobEnded)
        return std::nullopt;

    RowStatus status;
    status.dateInvalid = tarn::device::firmwareDateYearOffset(row.firmwareDate) >= kFirstInvalidYearOffset;
    const juce::String deviceDate = status.dateInvalid ? juce::String("Unknown") : firmwareDateText(row.firmwareDate);

    // The date is compared as text: an offer is current only on the same day.
    status.current = row.revisionHigh == offer->revHi && row.revisionLow == offer->revLo
                     && deviceDate == offer->texts.dateTextRef();
    // A firmware of the family's that counts as current against older offers.
    const auto& traits = tarn::device::familyTraits(row.familyId);
    const auto& exception = traits.current;
    status.duDi3Current = exception.applies && row.revisionHigh == exception.high && row.revisionLow == exception.low
                          && versionValue(offer->revHi, offer->revLo)
                                 <= versionValue(exception.offerHigh, exception.offerLow);
    status.current = status.current || status.duDi3Current;

    // Only a row of the Weft transport has that transport's records; a
    // device elsewhere that reports the card's family gets no such check.
    status.weftCheck = traits.card.weftOnly && kind == ROW_KIND_WEFT;

    // The rows up to the unattended run's own are evaluated as with the
    // setting set, those after it as without.
    const bool autoUpdate =
        options.autoUpdateWaits && (! options.automaticRow.has_value() || index <= *options.automaticRow);
    const bool mayShowCurrent = status.current && ! autoUpdate && ! options.serialNumberGiven;
    const bool present = offer->present != 0;
    if (mayShowCurrent && options.overrideKeysHeld)
    {
        status.buttonEnabled = true;
        status.buttonText = present ? "Current" : "Get Firmware";
    }
    else if (mayShowCurrent)
    {
        status.buttonEnabled = false;
        status.buttonText = "Current";
    }
    else if (options.autoUpdateWaits && options.automaticRow == index)
    {
        status.automaticStart = true;
        status.buttonEnabled = true;
        status.buttonText = "Downloading...";
    }
    else
    {
        status.buttonEnabled = true;
        status.buttonText = present ? "Update" : "Get Firmware";
    }
    return status;
}

} // namespace tarn::app
