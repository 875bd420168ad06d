#include "app/rows/RowView.h"

#include "app/library/FirmwareLibrary.h"
#include "app/rows/RowRules.h"
#include "device/DeviceIdentity.h"

namespace tarn::app
{

namespace
{

// A date word whose year offset reaches this lies after 2100: not a date.
constexpr int kFirstInvalidYearOffset = 101;

// DU-DI3 firmware 1.8 counts as current against an offer up to 1.7.
constexpr uint8_t kDuDi3CurrentHigh = 1;
constexpr uint8_t kDuDi3CurrentLow = 8;
constexpr uint16_t kDuDi3HighestOlderOffer = versionValue(1, 7);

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

FirmwareChoices fillFirmwareChoices(const RowIdentity& row, std::span<FirmwareEntry* const> earlier,
                                    std::span<const std::unique_ptr<FirmwareEntry>> entries, OfferRule suits)
{
    FirmwareChoices fill;
    fill.list.assign(earlier.begin(), earlier.end());
    uint16_t bestValue = 0;
    size_t bestPosition = 0;
    for (const auto& entry : entries)
    {
        // A local file is offered once its digest is known.
        if (entry->digestPending || entry->deviceId != row.familyId
            || ! suits(row.familyId, entry->pcbRev, row.pcbRevision))
            continue;
        const size_t position = fill.list.size();
        fill.list.push_back(entry.get());
        fill.items.push_back({versionText(entry->revHi, entry->revLo), kFirstChoiceId + static_cast<int>(position)});
        if (const uint16_t value = versionValue(entry->revHi, entry->revLo); value > bestValue)
        {
            bestValue = value;
            bestPosition = position;
        }
    }
    if (bestValue != 0)
        fill.selected = bestPosition;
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
                     && offer->dateText == deviceDate;
    status.duDi3Current = row.familyId == FAMILY_DU_DI3 && row.revisionHigh == kDuDi3CurrentHigh
                          && row.revisionLow == kDuDi3CurrentLow
                          && versionValue(offer->revHi, offer->revLo) <= kDuDi3HighestOlderOffer;
    status.current = status.current || status.duDi3Current;

    // Only a row of the Weft transport has that transport's records; a
    // device elsewhere that reports the card's family gets no such check.
    status.weftCheck = row.familyId == FAMILY_DI_RUZEZ && kind == ROW_KIND_WEFT;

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
