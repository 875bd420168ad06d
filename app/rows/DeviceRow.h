#pragma once

#include "app/library/RowId.h"
#include "app/rows/RemoteIdentity.h"
#include "app/rows/RowRules.h"
#include "app/rows/RowView.h"
#include "device/DeviceIdentity.h"
#include "device/RookAdapter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

class CMixerAPI;
class CMidiDevice;
struct FirmwareEntry;

// One listed device, expansion card or module: its identity as the scan
// derived it, what it is reached through, and its eight widgets, which show
// what the row model (app/rows/RowView.h) derives. The row never owns the
// device or the mixer; the device session owns them and destroys the rows
// first.
class DeviceRowComponent final : public juce::Component, public tarn::app::RowIdentity
{
public:
    // Row kinds: a PCI Express adapter, or the transport kind of a remote device.
    static constexpr uint8_t kindPciExpress = ROW_KIND_PCI_EXPRESS;
    static constexpr uint8_t kindOther = ROW_KIND_OTHER;

    static constexpr uint32_t serialNone = tarn::device::kSerialNone;
    static constexpr uint32_t serialInvalid = tarn::device::kSerialInvalid;

    // The widget layout: left edges within the row, widths and the row's size.
    static constexpr int kWidgetCount = 8;
    static constexpr int kWidgetX[kWidgetCount] = {0, 258, 362, 458, 586, 682, 810, 914};
    static constexpr int kWidgetWidth[kWidgetCount] = {250, 96, 88, 120, 88, 120, 96, 88};
    static constexpr int kHeight = 24;
    static constexpr int kWidth = 914 + 88;

    // Made with its identity; the widgets come with build(). A row made
    // without one reads PROM1 as selected until the scan says otherwise.
    DeviceRowComponent() { prom2Selected = 0; }
    explicit DeviceRowComponent(const tarn::app::RowIdentity& id) : tarn::app::RowIdentity(id) {}
    ~DeviceRowComponent() override;

    const tarn::app::RowIdentity& identity() const { return *this; }

    // Makes the eight widgets: the four labels with these texts, the choice
    // box and the button empty and disabled, the progress bar hidden at 0.
    void build(const juce::Font& font, const tarn::app::RowLabels& labels);
    void resized() override;

    // Takes a fill of the choices: the box holds its items, and its highest
    // offer is selected (the box tells onChange later), shown with its date
    // and the button; without one the three are hidden.
    void showChoices(tarn::app::FirmwareChoices fill);
    // Sets the action button from an evaluation.
    void showStatus(const tarn::app::RowStatus& status);
    // Takes the box's selection as the selected offer and shows its date;
    // false (the offered date cleared) when the box names no choice.
    bool takeSelection();

    // The action button and the firmware choice box call back with this row.
    std::function<void(DeviceRowComponent&)> onClick;
    std::function<void(DeviceRowComponent&)> onChange;

    // The row's name for what finds it later (ShownSession::find); given
    // when it is listed.
    tarn::app::RowId id;
    uint8_t kind = kindPciExpress;
    CMixerAPI* mixer = nullptr;               // PCI Express rows only
    std::unique_ptr<RookAdapter> rookAdapter; // only on the Rook's row
    CMidiDevice* device = nullptr;            // remote rows only
    uint16_t index = 0;                       // adapter index, or connection index

    // Read by the progress bar on the message thread; declared before the
    // widgets because the bar holds a reference to it.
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

    uint8_t jobEnded = 0;
    std::vector<FirmwareEntry*> firmwareChoices; // borrowed from the firmware entries
    FirmwareEntry* selectedFirmware = nullptr;
    juce::MemoryBlock firmwareFile;
    const uint8_t* image = nullptr; // into firmwareFile
    uint32_t imageLength = 0;

    // Written by the programming worker, read by the timer.
    std::atomic<uint8_t> pcieProgState{0};
    std::atomic<uint8_t> pcieProgProgress{0};

    uint8_t automatic = 0;

private:
    JUCE_DECLARE_NON_COPYABLE(DeviceRowComponent)
};

// The name the programming worker, the job monitor and the tests use.
using DeviceRow = DeviceRowComponent;

// Evaluates every listed row in order and shows its status, logging what
// the evaluation notes; weftCompatible is the Weft transport's check of a
// row. Returns the row whose job the unattended run starts (its automatic
// flag set), or nullptr.
DeviceRow* showRowStatus(std::span<const std::unique_ptr<DeviceRow>> rows, const tarn::app::StatusOptions& options,
                         const std::function<bool(const DeviceRow&)>& weftCompatible);

// A label that shows a fixed text: not editable, no keyboard focus; made a
// visible child of parent at bounds.
std::unique_ptr<juce::Label> makeFixedLabel(juce::Component& parent, const juce::String& text,
                                            const juce::Font& font, juce::Justification justification,
                                            juce::Rectangle<int> bounds);
