// The device rows: their widgets and texts, the firmware offers that suit
// each row, and whether the chosen offer is already on the device.
#include "app/programming/DeviceUpdater.h"
#include "app/CommandLine.h"
#include "app/library/FirmwareLibrary.h"
#include "app/MainComponent.h"
#include "app/rows/RemoteIdentity.h"
#include "app/rows/RowRules.h"
#include "device/DeviceIdentity.h"
#include "base/Log.h"
#include "base/Settings.h"
#include "device/MidiInterface.h"
#include "ui/Fonts.h"

#include <optional>
#include <vector>

namespace
{

// Each listed row is placed this many pixels below the one before it; showRow adds it to nextRowY.
constexpr int kRowPitch = 32;
// A box item's id is this value plus the choice's position in firmwareChoices, and comboBoxChanged
// subtracts it again. In JUCE an id of 0 means nothing is selected, so the offset keeps position 0
// apart from no selection; the third choice (position 2) gets id 0x10002.
constexpr int kFirstItemId = 0x10000;

// The two families that updateDeviceStatus treats as special cases.
constexpr uint8_t kFamilyDiRuzez = FAMILY_DI_RUZEZ;
constexpr uint8_t kFamilyDuDi3 = FAMILY_DU_DI3;

using tarn::app::versionText;
using tarn::app::versionValue;

} // namespace

juce::String MainComponent::getModelName(uint16_t code) { return tarn::device::modelName(code); }

// True when there are no transports or no Weft transport, so only a present Weft transport can
// report a mismatch for the row's index.
bool MainComponent::weftFirmwareCompatible(const DeviceRow& row)
{
    CWeftTransport* weft = session.transports != nullptr ? session.transports->midiWeft.get() : nullptr;
    return weft == nullptr || weft->CheckFirmwareCompatibility(row.index);
}

// Makes a label that can't be edited or focused and adds it visibly to parent. JUCE's
// addAndMakeVisible does not take ownership, so the returned pointer must outlive the label's
// place among parent's children.
std::unique_ptr<juce::Label> makeFixedLabel(juce::Component& parent, const juce::String& text,
                                            const juce::Font& font, juce::Justification justification,
                                            juce::Rectangle<int> bounds)
{
    auto label = std::make_unique<juce::Label>(juce::String(), text);
    parent.addAndMakeVisible(*label);
    label->setFont(font);
    label->setJustificationType(justification);
    label->setEditable(false, false, false);
    label->setWantsKeyboardFocus(false);
    label->setBounds(bounds);
    return label;
}

DeviceRowComponent::~DeviceRowComponent() = default;

// Creates the eight widgets with empty bounds, then lays them out. The box and button forward to
// onChange and onClick only when those are set, so events before showRow assigns them do nothing.
void DeviceRowComponent::build(const juce::Font& font, const juce::String& dateText)
{
    const juce::Justification centred = juce::Justification::centred;
    nameLabel = makeFixedLabel(*this, name, font, juce::Justification::centredLeft, {});
    serialLabel = makeFixedLabel(*this, tarn::device::rowSerialNumberText(serialNumber, modelId), font, centred, {});
    versionLabel = makeFixedLabel(*this, versionText(revisionHigh, revisionLow), font, centred, {});
    dateLabel = makeFixedLabel(*this, dateText, font, centred, {});

    firmwareBox = std::make_unique<juce::ComboBox>();
    auto& box = *firmwareBox;
    box.setEditableText(false);
    box.setJustificationType(centred);
    box.setTextWhenNothingSelected(juce::String());
    box.setTextWhenNoChoicesAvailable("(no choices)");
    box.onChange = [this]
    {
        if (onChange)
            onChange(*this);
    };
    box.setEnabled(false);
    addAndMakeVisible(box);

    offeredDateLabel = makeFixedLabel(*this, juce::String(), font, centred, {});

    actionButton = std::make_unique<juce::TextButton>();
    actionButton->onClick = [this]
    {
        if (onClick)
            onClick(*this);
    };
    actionButton->setEnabled(false);
    addAndMakeVisible(*actionButton);

    // progress is set before the bar is made because the ProgressBar keeps a reference to this
    // double and reads it on each repaint.
    progress = 0.0;
    progressBar = std::make_unique<juce::ProgressBar>(progress);
    progressBar->setColour(juce::ProgressBar::foregroundColourId, juce::Colour(0xFF90EE90));
    // addChildComponent adds the bar hidden; a row shows it only once a job runs.
    addChildComponent(*progressBar);

    // Earlier resized calls found the widgets null and skipped them; this one places them now that
    // they exist.
    resized();
}

void DeviceRowComponent::resized()
{
    // Each widget gets its fixed x and width from kWidgetX and kWidgetWidth at the row's full
    // height; null entries are skipped.
    juce::Component* widgets[kWidgetCount] = {nameLabel.get(),   serialLabel.get(),      versionLabel.get(),
                                              dateLabel.get(),   firmwareBox.get(),      offeredDateLabel.get(),
                                              actionButton.get(), progressBar.get()};
    for (int i = 0; i < kWidgetCount; ++i)
        if (widgets[i] != nullptr)
            widgets[i]->setBounds(kWidgetX[i], 0, kWidgetWidth[i], kHeight);
}

void MainComponent::addDevice(std::unique_ptr<DeviceRow> owned)
{
    tarn::app::admitRow(*owned);
    showRow(std::move(owned));
}

// The row is moved into session.rows before it is built; the reference stays valid because the
// unique_ptr's object does not move. The automatic flag and jobEnded start at 0 for every listed
// row.
void MainComponent::showRow(std::unique_ptr<DeviceRow> owned)
{
    DeviceRow& row = *owned;
    row.automatic = 0;
    session.rows.push_back(std::move(owned));

    row.build(tarn::fonts::application(), tarn::app::firmwareDateLabelText(row.firmwareDate));
    row.onClick = [this](DeviceRow& r) { buttonClicked(r); };
    row.onChange = [this](DeviceRow& r) { comboBoxChanged(r); };
    row.setBounds(nextRowX, nextRowY, DeviceRow::kWidth, DeviceRow::kHeight);
    addAndMakeVisible(row);
    row.jobEnded = 0;

    // Rows stack in one column at x 16, each kRowPitch below the last.
    nextRowX = 16;
    nextRowY += kRowPitch;

    // Without firmware entries the box stays empty and disabled, as build left it.
    if (! firmwareEntries.empty())
        updateFirmwareChoices(row);
}

// Offers of the row's family whose digest is known and that offerSuits the row's PCB revision are
// added as items. The highest version is selected, and on a tie the first one wins: offers 1.7,
// 2.3, 2.3 select position 1.
void MainComponent::updateFirmwareChoices(DeviceRow& row)
{
    auto& box = *row.firmwareBox;
    box.clear();
    uint16_t bestValue = 0;
    size_t bestPosition = 0;

    // The choices list only grows while the row lives, so every item id
    // stays 0x10000 plus a valid position.
    for (const auto& entry : firmwareEntries)
    {
        // A local file is offered once its digest is known.
        if (entry->digestPending || entry->deviceId != row.familyId
            || ! tarn::app::offerSuits(row.familyId, entry->pcbRev, row.pcbRevision))
            continue;
        const size_t position = row.firmwareChoices.size();
        row.firmwareChoices.push_back(entry.get());
        box.addItem(versionText(entry->revHi, entry->revLo), kFirstItemId + static_cast<int>(position));
        if (const uint16_t value = versionValue(entry->revHi, entry->revLo); value > bestValue)
        {
            bestValue = value;
            bestPosition = position;
        }
    }

    // A bestValue of 0 means no offer was added (or only offers of version value 0), so the box,
    // the date and the button are hidden.
    if (bestValue != 0)
    {
        // The async notification later reaches comboBoxChanged, which takes the selection again
        // and evaluates the status of every row.
        box.setSelectedId(kFirstItemId + static_cast<int>(bestPosition), juce::sendNotificationAsync);
        row.selectedFirmware = row.firmwareChoices[bestPosition];
        box.setVisible(true);
        box.setEnabled(true);
        row.offeredDateLabel->setText(row.selectedFirmware->dateText, juce::dontSendNotification);
        row.offeredDateLabel->setVisible(true);
        row.actionButton->setVisible(true);
        row.actionButton->setEnabled(true);
    }
    else
    {
        box.setVisible(false);
        row.offeredDateLabel->setVisible(false);
        row.actionButton->setVisible(false);
    }
}

void MainComponent::updateDeviceStatus()
{
    // AUTOUPDATE: the one row whose job the run starts, while the run waits
    // for it. The rows before it are evaluated with the setting still set,
    // those after it as without.
    const bool autoUpdateWaits = optionAutoUpdate && automaticRun.waiting();
    // Filled only while an AUTOUPDATE run waits; it stays empty when pickAutomaticRow picks no
    // row.
    std::optional<size_t> automaticRow;
    if (autoUpdateWaits)
    {
        std::vector<tarn::app::AutomaticRowFacts> facts;
        for (const auto& r : session.rows)
        {
            const FirmwareEntry* o = r->selectedFirmware;
            // Per row: whether it has an offer and no ended job, whether the offer is present, and
            // the device's and the offer's versions.
            facts.push_back({o != nullptr && r->jobEnded == 0, o != nullptr && o->present != 0, r->revisionHigh,
                             r->revisionLow, o != nullptr ? o->revHi : uint8_t{0}, o != nullptr ? o->revLo : uint8_t{0}});
        }
        const auto pick = tarn::app::pickAutomaticRow(facts, optionSerialNumber != 0);
        // Each row that pickAutomaticRow reports in notLowered is logged with its newer device
        // version beside the offered one.
        for (const size_t i : pick.notLowered)
        {
            const DeviceRow& r = *session.rows[i];
            tarn::log("AUTOUPDATE: [" + r.name + "] not programmed: its firmware "
                      + versionText(r.revisionHigh, r.revisionLow) + " is newer than the offered "
                      + versionText(r.selectedFirmware->revHi, r.selectedFirmware->revLo) + ".");
        }
        automaticRow = pick.row;
    }

    // The automatic start runs after the loop: its digest check may
    // evaluate the rows again.
    DeviceRow* automaticStart = nullptr;

    for (size_t index = 0; index < session.rows.size(); ++index)
    {
        DeviceRow& row = *session.rows[index];
        const FirmwareEntry* offer = row.selectedFirmware;
        // Rows without a selected offer, or whose job has ended, keep their button as it is.
        if (offer == nullptr || row.jobEnded != 0)
            continue;

        juce::String deviceDate;
        // A year offset of 101 or more is logged as invalid, and the date is compared as
        // "Unknown".
        if (tarn::device::firmwareDateYearOffset(row.firmwareDate) >= 101)
        {
            tarn::log("Device Firmware Date invalid!");
            deviceDate = "Unknown";
        }
        else
        {
            deviceDate = firmwareDateText(row.firmwareDate);
        }

        // Current needs the version and the date text both to match the offer.
        bool current = row.revisionHigh == offer->revHi && row.revisionLow == offer->revLo
                       && offer->dateText == deviceDate;
        // A DU-DI3 already at 1.8 counts as current against any offer of 1.7 or lower; for
        // example, an offer of 1.7 yields current.
        if (row.familyId == kFamilyDuDi3 && row.revisionHigh == 1 && row.revisionLow == 8
            && versionValue(offer->revHi, offer->revLo) <= versionValue(1, 7))
        {
            tarn::log("DU-DI3 Firmware is 1.8. Setting as Current.");
            current = true;
        }

        // Only a row of the Weft transport has that transport's records; a
        // device elsewhere that reports family 21 gets no such check.
        if (row.familyId == kFamilyDiRuzez && row.kind == INTERFACE_TYPE_WEFT && ! weftFirmwareCompatible(row))
            tarn::log("Weft Firmware mis-match!");

        auto& button = *row.actionButton;
        const auto keys = juce::ModifierKeys::currentModifiers;
        // True for every row up to and including the automatic row, or for all rows when none was
        // picked. Those rows are never shown as Current.
        const bool autoUpdate = autoUpdateWaits && (! automaticRow.has_value() || index <= *automaticRow);
        const bool mayShowCurrent = current && ! autoUpdate && optionSerialNumber == 0;
        // Holding Shift, Ctrl and Alt together keeps a current row's button enabled, so it can be
        // programmed or fetched again.
        if (mayShowCurrent && keys.isShiftDown() && keys.isCtrlDown() && keys.isAltDown())
        {
            button.setEnabled(true);
            button.setButtonText(offer->present != 0 ? "Current" : "Get Firmware");
        }
        else if (mayShowCurrent)
        {
            button.setEnabled(false);
            button.setButtonText("Current");
        }
        else if (automaticRow == index)
        {
            automaticRun.started();
            row.automatic = 1;
            button.setEnabled(true);
            button.setButtonText("Downloading...");
            tarn::log("AUTOUPDATE starting download");
            automaticStart = &row;
        }
        else if (offer->present != 0)
        {
            button.setEnabled(true);
            button.setButtonText("Update");
        }
        else
        {
            button.setEnabled(true);
            button.setButtonText("Get Firmware");
        }
    }

    // The press waits until the loop has set every button, because its checks may run this
    // evaluation again.
    if (automaticStart != nullptr)
    {
        // Unattended, a start either makes the job at once or refuses (and
        // ends the run); whatever else the press did, such as a file that
        // failed its digest check, no job will follow.
        const juce::String name = automaticStart->name;
        buttonClicked(*automaticStart);
        // No worker after the press means the start refused or the file failed, so the run ends
        // with code 1.
        if (programmingThread == nullptr)
            endAutomaticRun(1, "AUTOUPDATE: [" + name + "] was not programmed.  Closing application.");
    }
}

// Finds the row that owns box; a null or unknown box does nothing.
void MainComponent::comboBoxChanged(juce::ComboBox* box)
{
    for (const auto& row : session.rows)
        if (box != nullptr && row->firmwareBox.get() == box)
            return comboBoxChanged(*row);
}

void MainComponent::buttonClicked(juce::Button* button)
{
    for (const auto& row : session.rows)
        if (button != nullptr && row->actionButton.get() == button)
            return buttonClicked(*row);
}

void MainComponent::comboBoxChanged(DeviceRow& row)
{
    auto* box = row.firmwareBox.get();
    if (box == nullptr)
        return;

    // No valid selection (the box was cleared): nothing to show or evaluate.
    const auto position = static_cast<uint32_t>(box->getSelectedId() - kFirstItemId);
    if (position >= row.firmwareChoices.size())
    {
        row.offeredDateLabel->setText(juce::String(), juce::dontSendNotification);
        return;
    }
    row.selectedFirmware = row.firmwareChoices[position];
    row.offeredDateLabel->setText(row.selectedFirmware->dateText, juce::dontSendNotification);
    // Every row is evaluated again, not only this one, since an AUTOUPDATE pick depends on all of
    // them.
    updateDeviceStatus();
}
