// The device row widget: it shows what the row's state holds, and hands its
// box's and button's events to whoever listens.
#include "app/view/RowComponent.h"

#include <algorithm>
#include <span>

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

DeviceRowComponent::~DeviceRowComponent() { stopTimer(); }

void DeviceRowComponent::timerCallback()
{
    const RowState* row = rowOf ? rowOf(id) : nullptr;
    if (row == nullptr)
    {
        stopTimer();
        return;
    }
    // The next step is due: show takes one while the timer is not running.
    stopTimer();
    show(*row);
}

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
    box.onChange = [this]
    {
        if (onChange)
            onChange(id, firmwareBox->getSelectedId());
    };
    box.setEnabled(false);
    addAndMakeVisible(box);

    offeredDateLabel = makeFixedLabel(*this, juce::String(), font, centred, {});

    actionButton = std::make_unique<juce::TextButton>();
    actionButton->onClick = [this]
    {
        if (onClick)
            onClick(id);
    };
    actionButton->setEnabled(false);
    addAndMakeVisible(*actionButton);

    progress = 0.0;
    progressBar = std::make_unique<juce::ProgressBar>(progress);
    progressBar->setColour(juce::ProgressBar::foregroundColourId, juce::Colour(0xFF90EE90));
    addChildComponent(*progressBar);

    resized();
}

void DeviceRowComponent::resized()
{
    juce::Component* widgets[kWidgetCount] = {nameLabel.get(),   serialLabel.get(),      versionLabel.get(),
                                              dateLabel.get(),   firmwareBox.get(),      offeredDateLabel.get(),
                                              actionButton.get(), progressBar.get()};
    for (int i = 0; i < kWidgetCount; ++i)
        if (widgets[i] != nullptr)
            widgets[i]->setBounds(kWidgetX[i], 0, kWidgetWidth[i], kHeight);
}

void DeviceRowComponent::show(const RowState& row)
{
    const RowShown& shown = row.shown;
    setEnabled(shown.enabled);
    if (firmwareBox == nullptr)
        return;
    auto& box = *firmwareBox;
    // The box is touched only when its items or the model's selection
    // changed: a fill replaces the items, offers added since come behind.
    if (shown.fills != fillsShown)
    {
        fillsShown = shown.fills;
        box.clear();
        itemsShown = 0;
    }
    // The box holds the row's choices from shown.firstItem on. Their ids
    // follow each other (the base plus the offer's position): added as one
    // list, without the box's search for each id, which makes a long list
    // quadratic; a few thousand a step, the rest on the next ticks, so that
    // tens of thousands of offers never hold the window at once.
    const std::span<FirmwareEntry* const> list(row.firmwareChoices);
    const size_t itemCount = list.size() - std::min(shown.firstItem, list.size());
    // One step a tick: while the widget's timer runs, the next step is its
    // own, however often a tick shows the row (its rows' and its own change).
    if (itemsShown < itemCount && ! isTimerRunning())
    {
        const size_t end = std::min(itemCount, itemsShown + kItemsPerStep);
        juce::StringArray texts;
        texts.ensureStorageAllocated(static_cast<int>(end - itemsShown));
        const int firstId = tarn::app::kFirstChoiceId + static_cast<int>(shown.firstItem + itemsShown);
        for (; itemsShown < end; ++itemsShown)
            texts.add(tarn::app::choiceItem(list, shown.firstItem + itemsShown).text);
        box.addItemList(texts, firstId);
        if (itemsShown < itemCount)
            startTimer(kStepMs);
    }
    if (itemsShown >= itemCount)
        stopTimer();
    // The model's selection once its item is in the box: until then the box
    // shows what it showed (nothing after a fill's first step).
    const auto inBox = [&](int itemId) {
        const auto position = tarn::app::choicePosition(itemId, list.size());
        return position.has_value() && *position >= shown.firstItem && *position - shown.firstItem < itemsShown;
    };
    if (shown.selections != selectionsShown && (shown.selectedId == 0 || inBox(shown.selectedId)))
    {
        selectionsShown = shown.selections;
        // The model evaluates its own selections: only the user's choice is told.
        if (shown.selectedId != 0)
            box.setSelectedId(shown.selectedId, juce::dontSendNotification);
    }
    box.setVisible(shown.boxVisible);
    box.setEnabled(shown.boxEnabled);
    offeredDateLabel->setText(shown.offeredDate, juce::dontSendNotification);
    offeredDateLabel->setVisible(shown.offeredDateVisible);
    actionButton->setButtonText(shown.buttonText);
    actionButton->setVisible(shown.buttonVisible);
    actionButton->setEnabled(shown.buttonEnabled);
    progressBar->setVisible(shown.progressVisible);
    progress = row.progress;
}
