#pragma once

#include "app/library/RowId.h"
#include "app/rows/RemoteIdentity.h"
#include "app/rows/RowRules.h"
#include "app/rows/RowView.h"
#include "device/DeviceIdentity.h"
#include "device/RookAdapter.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

class CMixerAPI;
class CMidiDevice;
struct FirmwareEntry;

// What a row's eight widgets show, as values: the model sets them, the view
// (app/view/RowComponent.h) copies them onto the widgets. The defaults are
// a new row's: the choice box empty and disabled, the button disabled, the
// progress bar hidden.
struct RowShown
{
    tarn::app::RowLabels labels;
    // The box holds an item for each of the row's choices from firstItem
    // on (the last fill's offers and those added since; tarn::app::choiceItem
    // makes each), and the item selected (by the model or the user; 0:
    // none). fills counts the fills, so that the view refills its box once
    // each and otherwise only adds the items behind those it holds;
    // selections counts the model's own selections, so that the view selects
    // once each and never undoes a choice of the user's that the model has
    // not yet taken.
    size_t firstItem = 0;
    int selectedId = 0;
    int fills = 0;
    int selections = 0;
    bool boxVisible = true;
    bool boxEnabled = false;
    juce::String offeredDate;
    bool offeredDateVisible = true;
    juce::String buttonText;
    bool buttonVisible = true;
    bool buttonEnabled = false;
    bool progressVisible = false;
    bool enabled = true; // false once a rescan has retired the row
};

// One listed device, expansion card or module: its identity as the scan
// derived it, what it is reached through, its job's flags and what its
// widgets show (RowShown), without a window. The row never owns the device
// or the mixer; the device session owns them and destroys the rows first.
class RowState : public tarn::app::RowIdentity
{
public:
    // Row kinds: a PCI Express adapter, or the transport kind of a remote device.
    static constexpr uint8_t kindPciExpress = ROW_KIND_PCI_EXPRESS;
    static constexpr uint8_t kindOther = ROW_KIND_OTHER;

    static constexpr uint32_t serialNone = tarn::device::kSerialNone;
    static constexpr uint32_t serialInvalid = tarn::device::kSerialInvalid;

    // Made with its identity. A row made without one reads PROM1 as
    // selected until the scan says otherwise.
    RowState() { prom2Selected = 0; }
    explicit RowState(const tarn::app::RowIdentity& id) : tarn::app::RowIdentity(id) {}
    virtual ~RowState(); // a test's row notes its end
    RowState(const RowState&) = delete;
    RowState& operator=(const RowState&) = delete;

    const tarn::app::RowIdentity& identity() const { return *this; }

    // The four labels' texts, from the identity; the rest as a new row's.
    void build();
    // Takes a fill of the choices: the box holds its items, and its highest
    // offer is selected (the view's box tells the model later), shown with
    // its date and the button; without one the three are hidden.
    void showChoices(tarn::app::FirmwareChoices fill);
    // Takes offers added between fills: appended behind the choices, their
    // items behind the box's; a newer offer among them is selected as a
    // fill's would be. False when none suited the row (nothing changed).
    bool addChoices(tarn::app::AddedChoices added);
    // Sets the action button from an evaluation.
    void showStatus(const tarn::app::RowStatus& status);
    // Takes the box's item itemId as the selected offer and shows its date;
    // false (the offered date cleared) when it names no choice.
    bool takeSelection(int itemId);

    // The row's name for what finds it later (ShownSession::find); given
    // when it is listed.
    tarn::app::RowId id;
    uint8_t kind = kindPciExpress;
    CMixerAPI* mixer = nullptr;               // PCI Express rows only
    std::unique_ptr<RookAdapter> rookAdapter; // only on the Rook's row
    CMidiDevice* device = nullptr;            // remote rows only
    uint16_t index = 0;                       // adapter index, or connection index

    // The progress bar's value, set on the message thread.
    double progress = 0.0;
    RowShown shown;

    uint8_t jobEnded = 0;
    std::vector<FirmwareEntry*> firmwareChoices; // borrowed from the firmware entries
    FirmwareEntry* selectedFirmware = nullptr;

    // The card's programming state and progress: from the scan, the start
    // and, during a job, the job's reading, which the timer copies here.
    std::atomic<uint8_t> pcieProgState{0};
    std::atomic<uint8_t> pcieProgProgress{0};

private:
    // Selects the choice at position as a fill does: the box, the offered
    // date and the button are shown.
    void selectChoice(size_t position);
    // No offer above 0.0: the box, the offered date and the button are hidden.
    void hideChoices();
};

// The name the programming worker, the job monitor and the tests use.
using DeviceRow = RowState;

// Evaluates every listed row in order and shows its status, logging what
// the evaluation notes; weftCompatible is the Weft transport's check of a
// row. Returns the row whose job the unattended run starts, or nullptr.
DeviceRow* showRowStatus(std::span<const std::unique_ptr<DeviceRow>> rows, const tarn::app::StatusOptions& options,
                         const std::function<bool(const DeviceRow&)>& weftCompatible);
