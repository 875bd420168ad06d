// The device row widget: it shows what the row model derives, and hands its
// box's and button's events to whoever listens.
#include "app/rows/DeviceRow.h"

#include "app/library/FirmwareLibrary.h"
#include "base/Log.h"

// Returns ownership while the parent keeps only a child reference, so the label must outlive its
// place in the parent. Callers pass empty bounds, and resized positions the label later.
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

// This must run before showChoices, showStatus or takeSelection, because those dereference the
// widgets created here. The box and button start disabled, and the progress bar is added hidden.
void DeviceRowComponent::build(const juce::Font& font, const tarn::app::RowLabels& labels)
{
    const juce::Justification centred = juce::Justification::centred;
    nameLabel = makeFixedLabel(*this, labels.name, font, juce::Justification::centredLeft, {});
    serialLabel = makeFixedLabel(*this, labels.serialNumber, font, centred, {});
    versionLabel = makeFixedLabel(*this, labels.version, font, centred, {});
    dateLabel = makeFixedLabel(*this, labels.date, font, centred, {});

    firmwareBox = std::make_unique<juce::ComboBox>();
    auto& box = *firmwareBox;
    box.setEditableText(false);
    box.setJustificationType(centred);
    box.setTextWhenNothingSelected(juce::String());
    box.setTextWhenNoChoicesAvailable("(no choices)");
    // The lambdas capture this and forward only when a listener is set.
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

    progress = 0.0;
    // The bar keeps a reference to progress, so the member is set before the bar is created and
    // must live as long as the bar.
    progressBar = std::make_unique<juce::ProgressBar>(progress);
    progressBar->setColour(juce::ProgressBar::foregroundColourId, juce::Colour(0xFF90EE90));
    addChildComponent(*progressBar);

    // Places the widgets now, since every one was created with empty bounds.
    resized();
}

// Each widget gets its fixed x position and width from the tables and the full row height. Null
// entries are skipped, so calling this before build does nothing.
void DeviceRowComponent::resized()
{
    juce::Component* widgets[kWidgetCount] = {nameLabel.get(),   serialLabel.get(),      versionLabel.get(),
                                              dateLabel.get(),   firmwareBox.get(),      offeredDateLabel.get(),
                                              actionButton.get(), progressBar.get()};
    for (int i = 0; i < kWidgetCount; ++i)
        if (widgets[i] != nullptr)
            widgets[i]->setBounds(kWidgetX[i], 0, kWidgetWidth[i], kHeight);
}

void DeviceRowComponent::showChoices(tarn::app::FirmwareChoices fill)
{
    auto& box = *firmwareBox;
    box.clear();
    // fill is taken by value, so its list is moved in instead of copied.
    firmwareChoices = std::move(fill.list);
    for (const auto& item : fill.items)
        box.addItem(item.text, item.id);

    if (fill.selected.has_value())
    {
        // The item id is kFirstChoiceId plus the position, so position 2 selects kFirstChoiceId +
        // 2. The notification is asynchronous, so onChange fires after this call returns.
        // *fill.selected must index into the list.
        box.setSelectedId(tarn::app::kFirstChoiceId + static_cast<int>(*fill.selected), juce::sendNotificationAsync);
        selectedFirmware = firmwareChoices[*fill.selected];
        box.setVisible(true);
        box.setEnabled(true);
        offeredDateLabel->setText(selectedFirmware->dateText, juce::dontSendNotification);
        offeredDateLabel->setVisible(true);
        actionButton->setVisible(true);
        actionButton->setEnabled(true);
    }
    else
    {
        // These widgets are only hidden, not disabled.
        box.setVisible(false);
        offeredDateLabel->setVisible(false);
        actionButton->setVisible(false);
    }
}

void DeviceRowComponent::showStatus(const tarn::app::RowStatus& status)
{
    actionButton->setEnabled(status.buttonEnabled);
    actionButton->setButtonText(status.buttonText);
}

bool DeviceRowComponent::takeSelection()
{
    if (firmwareBox == nullptr)
        return false;
    // This maps the box's id back to a list position, the inverse of the id used in showChoices.
    const auto position = tarn::app::choicePosition(firmwareBox->getSelectedId(), firmwareChoices.size());
    if (! position.has_value())
    {
        // With no valid position the date is cleared but selectedFirmware keeps its previous
        // value.
        offeredDateLabel->setText(juce::String(), juce::dontSendNotification);
        return false;
    }
    selectedFirmware = firmwareChoices[*position];
    offeredDateLabel->setText(selectedFirmware->dateText, juce::dontSendNotification);
    return true;
}

// Walks the rows in order, skips those that get no status, and logs and applies each status. It
// returns the row that starts automatically, or nullptr if there is none.
DeviceRow* showRowStatus(std::span<const std::unique_ptr<DeviceRow>> rows, const tarn::app::StatusOptions& options,
                         const std::function<bool(const DeviceRow&)>& weftCompatible)
{
    DeviceRow* automaticStart = nullptr;
    for (size_t index = 0; index < rows.size(); ++index)
    {
        DeviceRow& row = *rows[index];
        // The index passed in is the row's position in the span.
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
            row.automatic = 1;
            tarn::log("AUTOUPDATE starting download");
            // When several rows start automatically, each one is flagged, but only the last is
            // returned.
            automaticStart = &row;
        }
    }
    return automaticStart;
}
