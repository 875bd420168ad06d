#pragma once

#include "ui/Prompt.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <optional>

class DeviceRowComponent;
using DeviceRow = DeviceRowComponent;
struct FirmwareEntry;

// The programming starts: the checks, warnings and confirmation before a
// job, as a unit that takes a row and a prompt interface and answers start
// or refuse. The family's updater (app/programming/DeviceUpdater.h) holds its
// own checks and uses the steps here that every family shares.
//
// Every box is asynchronous, so each start is a chain of steps; a step that
// runs after a box first checks that its row is still listed. A row that
// runs unattended (AUTOUPDATE) never waits on a box: its texts are logged
// and answered as the automatic path answers them, and a refusal ends the
// run with a failing exit code.
namespace tarn::app
{

// What a start needs of the application.
class StartHost
{
public:
    virtual ~StartHost() = default;
    // The row is still listed: a step after a box goes on only then.
    virtual bool rowListed(const DeviceRow& row) const = 0;
    // The start passed: the row's job is made and runs.
    virtual void startJob(DeviceRow& row) = 0;
    // An unattended start was refused.
    virtual void automaticRefused() = 0;
    // The remote confirmation is open; the timer services the devices meanwhile.
    virtual void setConfirmationOpen(bool open) = 0;
};

// Restores what a start changed before it was refused or cancelled.
struct StartUndo
{
    std::optional<uint8_t> linkState; // remote rows: the state before the start
};

class ProgrammingStarts
{
public:
    // prompts: where the boxes go; nullptr: the process's prompter at each box.
    explicit ProgrammingStarts(StartHost& startHost, Prompter* prompts = nullptr)
        : host(startHost), boxes(prompts) {}

    // A row's start, by its family's rules.
    void start(DeviceRow& row);

    //==========================================================================
    // The steps the families share.

    // The support folder's firmware file of the row's offer, read once: the
    // bytes that are hashed are the bytes that are programmed. Returns the
    // refusal text, or nothing when the file may be programmed.
    static std::optional<juce::String> loadFirmware(DeviceRow& row);
    // The PROM choice after loading: Shift, Control and Option held force PROM1.
    static void choosePromAndLog(DeviceRow& row);

    // A refusal: its box (or, unattended, only its log line) and the undo.
    // logFirst: the text is logged before the box, else after it.
    void refuse(DeviceRow& row, const StartUndo& undo, const char* title, const juce::String& text, bool logFirst);
    // A warning that does not stop the start: next runs once it was seen.
    void warn(DeviceRow& row, const char* title, const juce::String& text, std::function<void()> next);
    // The confirmation: OK starts the job, Cancel undoes the start.
    // servicesDevices: the timer services the remote devices while it is open.
    void confirm(DeviceRow& row, const juce::String& text, const StartUndo& undo, bool servicesDevices);
    void undo(DeviceRow& row, const StartUndo& u);

    bool rowListed(const DeviceRow& row) const { return host.rowListed(row); }
    void startJob(DeviceRow& row) { host.startJob(row); }
    Prompter& prompts() const { return boxes != nullptr ? *boxes : prompter(); }

    static juce::String pcbText(const juce::String& name, const juce::String& pcb);
    static juce::String confirmationText(const juce::String& name, const FirmwareEntry& offer);

    static constexpr const char* kPcbTitle = "PCB Revision Error";
    static constexpr const char* kRevisionTitle = "Firmware Revision Error";
    static constexpr const char* kPromTitle = "PROM Select Warning";
    static constexpr const char* kConfirmTitle = "Firmware Update Confirmation";
    static constexpr const char* kFileTitle = "Firmware File Error";
    static constexpr const char* kNoProcedureTitle = "Firmware Update Error";

private:
    StartHost& host;
    Prompter* boxes;
};

} // namespace tarn::app
