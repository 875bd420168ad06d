#pragma once

#include "app/library/FileDigest.h"
#include "app/programming/ProgrammingJob.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct FirmwareEntry;
class CMidiDevice;
class CMixerAPI;
struct RookAdapter;

// What a programming start reads of its row, and what it answers, as plain
// values: the start's checks never see a widget, so they run in tests
// without a window. The main component fills the facts from the row when
// the button is pressed and applies the answer to the row.
namespace tarn::app
{

struct StartFacts
{
    // Which route's checks run, and the names the boxes show.
    uint8_t kind = 0; // ROW_KIND_*
    uint8_t familyId = 0;
    uint8_t modelId = 0;
    // What the device reported.
    uint8_t revisionHigh = 0;
    uint8_t revisionLow = 0;
    uint8_t pcbRevision = 0;
    uint8_t prom2Selected = 1; // the device's PROM select switches are on PROM2
    uint8_t promChoice = 1;    // 0 = PROM1, 1 = PROM2, 2 = both
    // The chosen offer (borrowed from the firmware entries; nothing: none chosen).
    const FirmwareEntry* offer = nullptr;
    // The row runs unattended (AUTOUPDATE): no box is waited on.
    bool automatic = false;
    // The offer's firmware file as the press read it, from one descriptor,
    // and hashed (nothing: no file was read): the start programs these bytes.
    std::shared_ptr<FileRead> file;

    // Remote rows: a device is attached, its register image and its link
    // state before the start.
    bool hasDevice = false;
    std::vector<uint8_t> registers;
    uint8_t linkState = 0;

    // What the start reads and the job programs, borrowed (the device
    // session keeps them while the row is listed): remote rows' device,
    // PCI Express rows' driver connection and adapter, the Rook's adapter.
    CMidiDevice* device = nullptr;
    CMixerAPI* mixer = nullptr;
    uint16_t adapterIndex = 0;
    const RookAdapter* rookAdapter = nullptr;

    // PCI Express rows: the card's PROM select register as its route's
    // updater read it (MISTAT, or the Rook's own register); nothing when it
    // could not be read.
    std::optional<uint32_t> promSelect;
    // PCI Express cards: the programming state and progress of that read
    // (0 when there was none), which the row keeps.
    std::optional<uint8_t> cardState;
    std::optional<uint8_t> cardProgress;
};

struct StartAnswer
{
    enum class Verdict
    {
        start,  // the job is made and runs
        refuse, // a check refused: its box was shown (or, unattended, logged)
        cancel, // the user cancelled, or there was nothing to start
    };
    Verdict verdict = Verdict::cancel;

    // Once a step loaded the file: the row keeps it, whatever the verdict.
    std::optional<LoadedFirmware> firmware;
    // Once the PROM was chosen: the row's choice from now on.
    std::optional<uint8_t> promChoice;
    // The undo of a refusal or a cancel: remote rows' link state before the
    // start, so that keep-alive polling goes on.
    std::optional<uint8_t> linkState;
    // An unattended start was refused: the run ends with a failing exit code.
    bool automaticRefused = false;
};

// The application's side of one start, for as long as its boxes are open.
class StartRow
{
public:
    virtual ~StartRow() = default;
    // The row is still listed: a step after a box goes on only then.
    virtual bool listed() const = 0;
    // Remote rows: a write into the device's register image, sent on when
    // its connection is open.
    virtual void writeDeviceRegister(uint8_t address, uint8_t value) = 0;
    virtual void setLinkState(uint8_t state) = 0;
    // The remote confirmation is open; the timer services the devices meanwhile.
    virtual void setConfirmationOpen(bool open) = 0;
    // The start's end; never called once the row is gone.
    virtual void answer(StartAnswer answer) = 0;
};

} // namespace tarn::app
