#pragma once

#include "app/programming/StartFacts.h"
#include "base/Prompter.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

struct FirmwareEntry;

namespace tarn
{
class ModifierKeySource;
}

// The programming starts: the checks, warnings and confirmation before a
// job, as a unit that takes a row's facts (app/programming/StartFacts.h) and
// a prompt interface and answers start, refuse or cancel. The family's
// updater (app/programming/DeviceUpdater.h) holds its own checks and uses
// the steps here that every family shares. No widget is read or written.
//
// Every box is asynchronous, so each start is a chain of steps; a step that
// runs after a box first checks that its row is still listed, and a row that
// is gone gets no answer. A row that runs unattended (AUTOUPDATE) never waits
// on a box: its texts are logged and answered as the automatic path answers
// them, and a refusal ends the run with a failing exit code.
namespace tarn::app
{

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

    // A row's start, by its family's rules.
    void start(const DeviceUpdater& family, StartFacts facts, std::shared_ptr<StartRow> row);

    //==========================================================================
    // The steps the families share.

    // The offer's firmware file as the press read and hashed it from one
    // descriptor (facts.file), into the answer: the bytes that are hashed
    // are the bytes that are programmed.
    // Returns the refusal text, or nothing when the file may be programmed.
    static std::optional<juce::String> loadFirmware(StartRun& s);
    // The PROM choice after loading: Shift, Control and Option held force PROM1.
    void choosePromAndLog(StartRun& s) const;

    // A refusal: its box (or, unattended, only its log line), then the answer.
    // logFirst: the text is logged before the box, else after it.
    void refuse(const Start& s, const char* title, const juce::String& text, bool logFirst);
    // A warning that does not stop the start: next runs once it was seen.
    void warn(const Start& s, const char* title, const juce::String& text, std::function<void()> next);
    // The confirmation: OK starts the job, Cancel undoes the start.
    // servicesDevices: the timer services the remote devices while it is open.
    void confirm(const Start& s, const juce::String& text, bool servicesDevices);
    // The answers without a box.
    static void startJob(const Start& s);
    static void cancel(const Start& s);

    static bool listed(const Start& s) { return s->row->listed(); }

    static juce::String pcbText(const juce::String& name, const juce::String& pcb);
    static juce::String confirmationText(const juce::String& name, const FirmwareEntry& offer);

    static constexpr const char* kPcbTitle = "PCB Revision Error";
    static constexpr const char* kRevisionTitle = "Firmware Revision Error";
    static constexpr const char* kPromTitle = "PROM Select Warning";
    static constexpr const char* kConfirmTitle = "Firmware Update Confirmation";
    static constexpr const char* kFileTitle = "Firmware File Error";
    static constexpr const char* kNoProcedureTitle = "Firmware Update Error";

private:
    static void answer(const Start& s, StartAnswer::Verdict verdict);

    Prompter& boxes;
    const ModifierKeySource& heldKeys;
};

} // namespace tarn::app
