// The device rows: their widgets and texts, the firmware offers that suit
// each row, and whether the chosen offer is already on the device.
#include "app/CommandLine.h"
#include "app/FirmwareLibrary.h"
#include "app/MainComponent.h"
#include "app/RemoteIdentity.h"
#include "base/Log.h"
#include "base/Settings.h"
#include "device/MidiInterface.h"
#include "ui/Fonts.h"

#include <ctime>

namespace
{

// Widget height within a row. With kRowPitch 32, consecutive rows stand 8 pixels apart.
constexpr int kRowHeight = 24;
constexpr int kWidgetGap = 8;
constexpr int kRowPitch = 32;
// Combo box item ids start here, so an item id is 0x10000 plus the offer's position in
// firmwareChoices. The offset keeps every id clear of 0, which JUCE uses for "nothing selected".
constexpr int kFirstItemId = 0x10000;
// Set on each row's box and button to the row's index in deviceRows; comboBoxChanged uses it to
// find the row again.
const juce::Identifier kDevIndex{"dev_index"};

// Compared with DeviceRow::familyId. DI-RUZEZ rows get the Weft compatibility check, and DU-DI3
// rows get the date and version exceptions in addDevice and updateDeviceStatus.
constexpr uint8_t kFamilyDiRuzez = 21;
constexpr uint8_t kFamilyDuDi3 = 22;

// Release dates of DU-DI3 firmware 1.0 to 1.7, which reports no valid date.
constexpr uint16_t kDuDi3Dates[8] = {0x353E, 0x3621, 0x3624, 0x373F, 0x3828, 0x3828, 0x3A2A, 0x4628};

// One entry of the model-name table, which getModelName searches linearly.
struct ModelName
{
    uint16_t code;
    const char* name;
};

constexpr ModelName kModelNames[] = {
    {0x02, "DE-VAR"},           {0x13, "RO-ZORI"},          {0x14, "Tarn DI-DI"},
    {0x15, "DI-RUZEZ"},         {0x16, "Tarn DU-DI3"},      {0x18, "DE-ZE"},
    {0x19, "VO-DO"},            {0x26, "Cantor-16"},        {0x27, "Cantor-8"},
    {0x28, "Tarn DGX40e"},      {0x29, "Tarn DGX40e-SRC"},  {0x30, "Tarn DGX40e-50"},
    {0x31, "Duma"},             {0x32, "VE-DER"},           {0x33, "Tarn M48"},
    {0x34, "Tarn M24"},         {0x60, "Cantor(k)"},        {0x2613, "Cantor 16-MADI"},
    {0x2614, "Cantor 16-TB"},   {0x2615, "Cantor 16-DNT"},  {0x2618, "Cantor 16-HD"},
    {0x2619, "Cantor 16-FW"},   {0x2632, "Cantor 16-USB"},  {0x2713, "Cantor 8-MADI"},
    {0x2714, "Cantor 8-TB"},    {0x2715, "Cantor 8-DNT"},   {0x2718, "Cantor 8-HD"},
    {0x2719, "Cantor 8-FW"},    {0x2732, "Cantor 8-USB"},   {0x3114, "Duma-TB"},
    {0x3115, "Duma-DNT"},       {0x3116, "Duma-TB3"},       {0x3132, "Duma-USB"},
    {0x6014, "Cantor(k)-TB"},   {0x6015, "Cantor(k)-DNT"},  {0x6016, "Cantor(k)-TB3"},
    {0x6032, "Cantor(k)-USB"},
};
// Pins the entry count, so an entry added or dropped fails to compile until the count is changed
// too.
static_assert(std::size(kModelNames) == 37);

// Whether an offer made for PCB revision e suits a board of PCB revision r.
bool pcbSuits(uint8_t familyId, uint8_t e, uint8_t r)
{
    // Families 38 and 39 need the exact revision. Family 49 splits boards at revision 3: r of 3
    // takes e of 0-3, and r of 4 takes e of 4 and up. Family 51 refuses r of 0 and maps ranges
    // otherwise, e.g. r of 4 takes only e of 3 or 4. Any other family takes an offer made for the
    // same or an earlier revision.
    switch (familyId)
    {
    case 38:
    case 39: return e == r;
    case 49: return r <= 3 ? e <= 3 : e >= 4;
    case 51:
        if (r == 0)
            return false;
        if (r == 1)
            return e <= 2;
        if (r == 2)
            return e == 2;
        if (r <= 4)
            return e == 3 || e == 4;
        return e >= 3;
    default: return e >= r;
    }
}

// Gives one comparable number: 1.7 gives 107 and 2.0 gives 200, so 2.0 sorts above 1.99 (199).
uint16_t versionValue(uint8_t high, uint8_t low) { return static_cast<uint16_t>(high * 100 + low); }

// Plain decimal parts with no padding: 1 and 5 give "1.5".
juce::String versionText(uint8_t high, uint8_t low) { return juce::String(high) + "." + juce::String(low); }

} // namespace

juce::String serialNumberText(uint32_t serial, uint8_t modelId)
{
    // A serial whose top byte is 0x16 is formatted on a row with modelId 0x16 and shows as "-" on
    // any other row.
    if (serial == DeviceRow::serialNone || serial == DeviceRow::serialInvalid || (serial >> 24) != modelId)
        return "-";
    return tarn::app::serialNumberText(serial);
}

int firmwareDateYearOffset(uint32_t word)
{
    // The year's low four bits sit in bits 12-15 and its high three in bits 5-7. Word 0x432F gives
    // 4 | (1 << 4) = 20, i.e. 2020, with month 3 from bits 8-11 and day 15 from bits 0-4.
    return static_cast<int>(((word >> 12) & 0xF) | (((word >> 5) & 0x7) << 4));
}

juce::String firmwareDateText(uint32_t word)
{
    // Normalised in UTC: the calendar day does not depend on the time zone
    // or on a change of daylight saving time.
    std::tm t{};
    // tm_year counts from 1900, so 100 + offset is 2000 + offset. The month nibble 1-12 becomes
    // 0-11, and a nibble of 13-15 rolls into the following year.
    t.tm_year = 100 + firmwareDateYearOffset(word);
    t.tm_mon = static_cast<int>((word >> 8) & 0xF) - 1;
    t.tm_mday = static_cast<int>(word & 0x1F);
    // timegm normalises the fields, and reading the seconds back with gmtime_r gives the rolled
    // calendar day; e.g. month 3 with day 0 becomes the last day of February.
    const std::time_t seconds = timegm(&t);
    std::tm day{};
    gmtime_r(&seconds, &day);
    return FirmwareLibrary::formatEnglishDate(day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
}

juce::String MainComponent::getModelName(uint16_t code)
{
    // A code not in the table gives its hex value, e.g. 0x42 gives "Unknown! [0042]".
    for (const auto& m : kModelNames)
        if (m.code == code)
            return m.name;
    return tarn::format("Unknown! [%04x]", code);
}

bool MainComponent::weftFirmwareCompatible(const DeviceRow& row)
{
    // With no transports or no Weft transport there is nothing to compare against, so the row
    // counts as compatible.
    CWeftTransport* weft = remoteTransports != nullptr ? remoteTransports->midiWeft.get() : nullptr;
    return weft == nullptr || weft->CheckFirmwareCompatibility(row.index);
}

void MainComponent::addDevice(std::unique_ptr<DeviceRow> owned)
{
    DeviceRow& row = *owned;
    // The row's position taken before the push, which is its index once appended. It is stored on
    // the row's box and button so their events find the row.
    const int devIndex = static_cast<int>(deviceRows.size());
    row.automatic = 0;
    deviceRows.push_back(std::move(owned));
    tarn::log("addDevice [" + row.name + "]");

    const juce::Font font = tarn::fonts::application();
    const juce::Justification centred = juce::Justification::centred;
    int x = nextRowX;
    const int y = nextRowY;
    // Each call returns the next slot and moves x past it plus an 8-pixel gap. From x 16 the
    // widgets start at 16, 274, 378, 474, 602, 698, 826 and 930, lining up with the headings made
    // by createControls.
    auto place = [&x, y](int width)
    {
        const juce::Rectangle<int> bounds(x, y, width, kRowHeight);
        x += width + kWidgetGap;
        return bounds;
    };

    row.nameLabel = makeLabel(row.name, font, juce::Justification::centredLeft, place(250));
    row.serialLabel = makeLabel(serialNumberText(row.serialNumber, row.modelId), font, centred, place(96));
    row.versionLabel = makeLabel(versionText(row.firmwareRevHi, row.firmwareRevLo), font, centred, place(88));

    // A date word of all ones, in 16 or 32 bits, is treated as no date, so the label below shows
    // "Unknown".
    if (row.firmwareDate == 0xFFFF || row.firmwareDate == 0xFFFFFFFFu)
    {
        row.firmwareDate = 0;
        tarn::log("Firmware Date is invalid!");
    }
    // DU-DI3 firmware 1.0 to 1.7 takes its date from kDuDi3Dates, indexed by the low revision; the
    // test keeps revLo within the table's eight entries.
    if (row.familyId == kFamilyDuDi3 && row.firmwareRevHi == 1 && row.firmwareRevLo <= 7)
        row.firmwareDate = kDuDi3Dates[row.firmwareRevLo];
    const juce::String dateText = row.firmwareDate == 0 ? juce::String("Unknown") : firmwareDateText(row.firmwareDate);
    row.dateLabel = makeLabel(dateText, font, centred, place(120));

    row.firmwareBox = std::make_unique<juce::ComboBox>();
    auto& box = *row.firmwareBox;
    box.setEditableText(false);
    box.setJustificationType(centred);
    box.setTextWhenNothingSelected(juce::String());
    box.setTextWhenNoChoicesAvailable("(no choices)");
    box.addListener(this);
    box.getProperties().set(kDevIndex, devIndex);
    // The box and the button stay disabled until updateFirmwareChoices finds an offer that suits
    // the row.
    box.setEnabled(false);
    box.setBounds(place(88));
    addAndMakeVisible(box);

    row.offeredDateLabel = makeLabel(juce::String(), font, centred, place(120));

    row.actionButton = std::make_unique<juce::TextButton>();
    row.actionButton->addListener(this);
    row.actionButton->getProperties().set(kDevIndex, devIndex);
    row.actionButton->setEnabled(false);
    row.actionButton->setBounds(place(96));
    addAndMakeVisible(*row.actionButton);

    row.progress = 0.0;
    row.progressBar = std::make_unique<juce::ProgressBar>(row.progress);
    row.progressBar->setColour(juce::ProgressBar::foregroundColourId, juce::Colour(0xFF90EE90));
    row.progressBar->setBounds(place(88));
    // The progress bar is added hidden (addChildComponent), unlike the other widgets.
    addChildComponent(*row.progressBar);
    row.jobEnded = 0;

    // The next row starts at the left margin, one pitch lower.
    nextRowX = 16;
    nextRowY += kRowPitch;

    // With no offers listed yet, the row keeps its empty, disabled box until the entries arrive.
    if (! firmwareEntries.empty())
        updateFirmwareChoices(row);
}

void MainComponent::updateFirmwareChoices(DeviceRow& row)
{
    auto& box = *row.firmwareBox;
    // Clearing the box leaves firmwareChoices as it is; new items take their ids from the list's
    // growing size.
    box.clear();
    uint16_t bestValue = 0;
    size_t bestPosition = 0;

    // The choices list only grows while the row lives, so every item id
    // stays 0x10000 plus a valid position.
    for (const auto& entry : firmwareEntries)
    {
        // Only offers of the row's family whose PCB revision pcbSuits allows are listed.
        if (entry->deviceId != row.familyId || ! pcbSuits(row.familyId, entry->pcbRev, row.pcbRevision))
            continue;
        const size_t position = row.firmwareChoices.size();
        row.firmwareChoices.push_back(entry.get());
        box.addItem(versionText(entry->revHi, entry->revLo), kFirstItemId + static_cast<int>(position));
        // The test is strictly greater-than, so of two offers with the same version the first
        // listed stays chosen. Offers 1.5, 1.12 and 1.9 give 105, 112 and 109, so 1.12 is chosen.
        if (const uint16_t value = versionValue(entry->revHi, entry->revLo); value > bestValue)
        {
            bestValue = value;
            bestPosition = position;
        }
    }

    // bestValue stays 0 when nothing suits, and also when every suiting offer is version 0.0; the
    // box, the date and the button are then hidden.
    if (bestValue != 0)
    {
        // The asynchronous notification reaches comboBoxChanged later, which evaluates the rows.
        // selectedFirmware is set here already, so the row has an offer before that happens.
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
    // The automatic start runs after the loop: its download or digest check
    // may evaluate the rows again.
    juce::Button* automaticStart = nullptr;

    for (const auto& owned : deviceRows)
    {
        DeviceRow& row = *owned;
        const FirmwareEntry* offer = row.selectedFirmware;
        // Rows without an offer, and rows whose job has ended, keep their button as it is.
        if (offer == nullptr || row.jobEnded != 0)
            continue;

        juce::String deviceDate;
        // Offsets of 101 and above (years after 2100) are treated as unreadable.
        if (firmwareDateYearOffset(row.firmwareDate) >= 101)
        {
            tarn::log("Device Firmware Date invalid!");
            deviceDate = "Unknown";
        }
        else
        {
            deviceDate = firmwareDateText(row.firmwareDate);
        }

        // Current means the same version and the same date text, so a build with an equal version
        // but another date is offered as an update.
        bool current = row.firmwareRevHi == offer->revHi && row.firmwareRevLo == offer->revLo
                       && offer->dateText == deviceDate;
        // A DU-DI3 at 1.8 counts as current against any offer of 1.7 or older: 108 against at most
        // 107.
        if (row.familyId == kFamilyDuDi3 && row.firmwareRevHi == 1 && row.firmwareRevLo == 8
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
        // A row can show as current only without auto-update and without a serial-number option;
        // otherwise a current row falls through to the branches below.
        const bool mayShowCurrent = current && ! optionAutoUpdate && optionSerialNumber == 0;
        // Holding Shift, Ctrl and Alt during the evaluation enables a current row's button. It
        // reads "Current" when the file is present and "Get Firmware" when it must be fetched.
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
        else if (offer->present != 0 && optionAutoUpdate)
        {
            optionAutoUpdate = false;
            row.automatic = 1;
            button.setEnabled(true);
            button.setButtonText("Downloading...");
            tarn::log("AUTOUPDATE starting download");
            automaticStart = &button;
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

    if (automaticStart != nullptr)
        buttonClicked(automaticStart);
}

void MainComponent::comboBoxChanged(juce::ComboBox* box)
{
    if (box == nullptr)
        return;
    // The property is the only link back to the row: check that it names a
    // row and that this box is that row's.
    const int devIndex = box->getProperties().getWithDefault(kDevIndex, 0);
    // getWithDefault gives 0 when the property is missing, so the index is range-checked and the
    // box is compared with that row's own box.
    if (devIndex < 0 || static_cast<size_t>(devIndex) >= deviceRows.size()
        || deviceRows[static_cast<size_t>(devIndex)]->firmwareBox.get() != box)
        return;
    DeviceRow& row = *deviceRows[static_cast<size_t>(devIndex)];

    // No valid selection (the box was cleared): nothing to show or evaluate.
    const auto position = static_cast<uint32_t>(box->getSelectedId() - kFirstItemId);
    if (position >= row.firmwareChoices.size())
    {
        row.offeredDateLabel->setText(juce::String(), juce::dontSendNotification);
        return;
    }
    row.selectedFirmware = row.firmwareChoices[position];
    row.offeredDateLabel->setText(row.selectedFirmware->dateText, juce::dontSendNotification);
    // The row has a new offer, so every row's button and text are evaluated again.
    updateDeviceStatus();
}
