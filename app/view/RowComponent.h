#pragma once

#include "app/rows/DeviceRow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// A device row's eight widgets: they show what the row's state holds
// (RowShown) and hand the box's and the button's events to whoever listens.
// The widget holds no state of its own beyond what it shows.
class DeviceRowComponent final : public juce::Component, private juce::Timer
{
public:
    // The widget layout: left edges within the row, widths and the row's size.
    static constexpr int kWidgetCount = 8;
    static constexpr int kWidgetX[kWidgetCount] = {0, 258, 362, 458, 586, 682, 810, 914};
    static constexpr int kWidgetWidth[kWidgetCount] = {250, 96, 88, 120, 88, 120, 96, 88};
    static constexpr int kHeight = 24;
    static constexpr int kWidth = 914 + 88;

    explicit DeviceRowComponent(tarn::app::RowId row) : id(row) {}
    ~DeviceRowComponent() override;

    // Makes the eight widgets: the four labels with these texts, the choice
    // box and the button empty and disabled, the progress bar hidden at 0.
    void build(const juce::Font& font, const tarn::app::RowLabels& labels);
    void resized() override;

    // Copies what the row's state shows onto the widgets; a new fill of the
    // choices refills the box, items added since are appended, and a
    // selection of the model's selects its item without telling onChange
    // (the model evaluates its own selections): only the user's choice is told.
    // A long list goes into the box a few thousand items a step, the next on
    // the following ticks (the row read again through rowOf); the model's
    // selection is shown once its item is in.
    void show(const RowState& row);
    static constexpr size_t kItemsPerStep = 4000;
    static constexpr int kStepMs = 16;

    // The row of an id as it is now (nothing once it is gone): the box's
    // later steps read it.
    std::function<const RowState*(tarn::app::RowId)> rowOf;

    // The row this widget shows.
    const tarn::app::RowId id;

    // The action button and the firmware choice box call back with the
    // row's id (and the box's selected item).
    std::function<void(tarn::app::RowId)> onClick;
    std::function<void(tarn::app::RowId, int itemId)> onChange;

    // Read by the progress bar; declared before the widgets because the bar
    // holds a reference to it.
    double progress = 0.0;

    // The eight widgets, in screen order; children of this row.
    std::unique_ptr<juce::Label> nameLabel;
    std::unique_ptr<juce::Label> serialLabel;
    std::unique_ptr<juce::Label> versionLabel;
    std::unique_ptr<juce::Label> dateLabel;
    std::unique_ptr<juce::ComboBox> firmwareBox;
    std::unique_ptr<juce::Label> offeredDateLabel;
    std::unique_ptr<juce::TextButton> actionButton;
    std::unique_ptr<juce::ProgressBar> progressBar;

private:
    void timerCallback() override;

    // What of the row's choices the box holds: its fill, how many of its
    // items, and the model's last selection.
    int fillsShown = 0;
    size_t itemsShown = 0;
    int selectionsShown = 0;

    JUCE_DECLARE_NON_COPYABLE(DeviceRowComponent)
};

// A label that shows a fixed text: not editable, no keyboard focus; made a
// visible child of parent at bounds.
std::unique_ptr<juce::Label> makeFixedLabel(juce::Component& parent, const juce::String& text,
                                            const juce::Font& font, juce::Justification justification,
                                            juce::Rectangle<int> bounds);
