// A row's state: what its widgets show follows the row model's values.
#include "app/rows/DeviceRow.h"

#include "app/library/FirmwareLibrary.h"
#include "base/Log.h"

RowState::~RowState() = default;

// Resets every shown value, counters included, then recomputes the four labels from the row's own
// identity; progress restarts at zero.
void RowState::build()
{
    shown = RowShown{};
    shown.labels = tarn::app::rowLabels(*this);
    progress = 0.0;
}

// The item id is the base plus the list position (position 2 gives 0x10002), the inverse of
// choicePosition; position must index firmwareChoices, as it is not checked here.
void RowState::selectChoice(size_t position)
{
    shown.selectedId = tarn::app::kFirstChoiceId + static_cast<int>(position);
    ++shown.selections;
    selectedFirmware = firmwareChoices[position];
    shown.boxVisible = true;
    shown.boxEnabled = true;
    shown.offeredDate = selectedFirmware->dateText();
    shown.offeredDateVisible = true;
    shown.buttonVisible = true;
    shown.buttonEnabled = true;
}

// Selected positions already count from the list's old end, so they stay valid after the append;
// with no better new offer and nothing selected before, the box stays hidden.
bool RowState::addChoices(tarn::app::AddedChoices added)
{
    if (added.offers.empty())
        return false;
    firmwareChoices.insert(firmwareChoices.end(), added.offers.begin(), added.offers.end());
    if (added.selected.has_value())
        selectChoice(*added.selected);
    else if (selectedFirmware == nullptr)
        hideChoices();
    return true;
}

void RowState::showChoices(tarn::app::FirmwareChoices fill)
{
    firmwareChoices = std::move(fill.list);
    shown.firstItem = fill.firstItem;
    ++shown.fills;
    if (fill.selected.has_value())
        selectChoice(*fill.selected);
    else
        hideChoices();
}

// The selected offer and the button's enabled state are left as they were.
void RowState::hideChoices()
{
    shown.selectedId = 0;
    shown.boxVisible = false;
    shown.offeredDateVisible = false;
    shown.buttonVisible = false;
}

void RowState::showStatus(const tarn::app::RowStatus& status)
{
    shown.buttonEnabled = status.buttonEnabled;
    shown.buttonText = status.buttonText;
}

// An id naming no choice, such as 0 after the box is cleared, blanks the offered date but keeps
// the previous selected offer.
bool RowState::takeSelection(int itemId)
{
    shown.selectedId = itemId;
    const auto position = tarn::app::choicePosition(itemId, firmwareChoices.size());
    if (! position.has_value())
    {
        shown.offeredDate = juce::String();
        return false;
    }
    selectedFirmware = firmwareChoices[*position];
    shown.offeredDate = selectedFirmware->dateText();
    return true;
}

// Rows are evaluated in list order; automaticStart is set only where automaticRow equals the
// index, so at most one row is returned.
DeviceRow* showRowStatus(std::span<const std::unique_ptr<DeviceRow>> rows, const tarn::app::StatusOptions& options,
                         const std::function<bool(const DeviceRow&)>& weftCompatible)
{
    DeviceRow* automaticStart = nullptr;
    for (size_t index = 0; index < rows.size(); ++index)
    {
        DeviceRow& row = *rows[index];
        const auto status = tarn::app::rowStatus(row, row.kind, row.selectedFirmware, row.jobEnded != 0, index, options);
        if (! status.has_value())
            continue;
        if (status->dateInvalid)
            tarn::log("Device Firmware Date invalid!");
        if (status->duDi3Current)
            tarn::log("DU-DI3 Firmware is 1.8. Setting as Current.");
        // The check may tell the user itself; its answer changes nothing here.
        if (status->weftCheck && weftCompatible && ! weftCompatible(row))
            tarn::log("Weft Firmware mis-match!");
        row.showStatus(*status);
        if (status->automaticStart)
        {
            tarn::log("AUTOUPDATE starting download");
            automaticStart = &row;
        }
    }
    return automaticStart;
}
