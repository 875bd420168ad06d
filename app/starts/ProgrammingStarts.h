#pragma once

#include "app/library/FirmwareImage.h"
#include "app/routes/StartFacts.h"
#include "app/routes/StartPlan.h"
#include "base/Prompter.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tarn
{
class ModifierKeySource;
}

// The programming starts: the checks, warnings and confirmation before a
// job, as a unit that takes a row's facts (app/routes/StartFacts.h) and
// a prompt interface and answers start, refuse or cancel. The row's route
// (app/routes/DeviceUpdater.h) answers its checks as a plan of values
// (app/routes/StartPlan.h); the chain here shows and does them. No
// widget is read or written.
//
// Every box is asynchronous, so each start is a chain of steps; a step that
// runs after a box first checks that its row is still listed, and a row that
// is gone gets no answer. A row that runs unattended (AUTOUPDATE) never waits
// on a box: its texts are logged and answered as the automatic path answers
// them, and a refusal ends the run with a failing exit code.
namespace tarn::app
{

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

class DeviceUpdater;

// One start on its way: its facts, its row and the answer it is building.
struct StartRun
{
    StartFacts facts;
    std::shared_ptr<StartRow> row;
    StartAnswer answer;
};
using Start = std::shared_ptr<StartRun>;

class ProgrammingStarts
{
public:
    // prompts: where the boxes go; keys: the held modifier keys, read when
    // the PROM is chosen.
    ProgrammingStarts(Prompter& prompts, const ModifierKeySource& keys) : boxes(prompts), heldKeys(keys) {}

    // A row's start, by its route's checks.
    void start(const DeviceUpdater& route, StartFacts facts, std::shared_ptr<StartRow> row);

    // The start of a plan a route answered for these facts.
    void run(const StartPlan& plan, StartFacts facts, std::shared_ptr<StartRow> row);

    static constexpr const char* kPcbTitle = tarn::app::kPcbTitle;
    static constexpr const char* kRevisionTitle = tarn::app::kRevisionTitle;
    static constexpr const char* kPromTitle = tarn::app::kPromTitle;
    static constexpr const char* kConfirmTitle = tarn::app::kConfirmTitle;
    static constexpr const char* kFileTitle = tarn::app::kFileTitle;
    static constexpr const char* kNoProcedureTitle = tarn::app::kNoProcedureTitle;

private:
    // The steps every route shares.

    // The offer's firmware file as the press read and hashed it from one
    // descriptor (facts.file), into the answer: the bytes that are hashed
    // are the bytes that are programmed.
    // Returns the refusal text, or nothing when the file may be programmed.
    static std::optional<juce::String> loadFirmware(StartRun& s);
    // The PROM choice after loading: Shift, Control and Option held force PROM1.
    void choosePromAndLog(StartRun& s) const;
    // Loads and chooses; false once it refused.
    bool load(const Start& s);
    // After the warning: the load (unless it came first) and the confirmation.
    void loadAndConfirm(const Start& s, const std::shared_ptr<const StartPlan>& plan);

    // A refusal: its box (or, unattended, only its log line), then the answer.
    void refuse(const Start& s, const StartRefusal& refusal);
    // A warning that does not stop the start: next runs once it was seen.
    void warn(const Start& s, const char* title, const juce::String& text, std::function<void()> next);
    // The confirmation: OK starts the job, Cancel undoes the start.
    // servicesDevices: the timer services the remote devices while it is open.
    void confirm(const Start& s, const juce::String& text, bool servicesDevices);
    // The answers without a box.
    static void startJob(const Start& s);
    static void cancel(const Start& s);
    static bool listed(const Start& s) { return s->row->listed(); }
    static juce::String confirmationText(const juce::String& name, const PressedOffer& offer);

    static void answer(const Start& s, StartAnswer::Verdict verdict);

    Prompter& boxes;
    const ModifierKeySource& heldKeys;
};

} // namespace tarn::app
