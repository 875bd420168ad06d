#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <vector>

// What a route's checks answer for one start, as plain values: the shared
// start chain (app/starts/ProgrammingStarts.h) shows the boxes, writes
// the device and loads the file from them, so a route never calls back
// into the chain. The steps run in this order: a refusal before anything
// is done, what the start does to the device, the file's load (when it
// comes first), a refusal of the checks, a warning, the load, the
// confirmation.
namespace tarn::app
{

inline constexpr const char* kPcbTitle = "PCB Revision Error";
inline constexpr const char* kRevisionTitle = "Firmware Revision Error";
inline constexpr const char* kPromTitle = "PROM Select Warning";
inline constexpr const char* kConfirmTitle = "Firmware Update Confirmation";
inline constexpr const char* kFileTitle = "Firmware File Error";
inline constexpr const char* kNoProcedureTitle = "Firmware Update Error";

struct StartRefusal
{
    const char* title = "";
    juce::String text;
    bool logFirst = true; // the text is logged before the box, else after it
};

struct StartWarning
{
    const char* title = "";
    juce::String text;
    std::vector<juce::String> logBefore; // logged before the box
    bool logTextAfter = false;           // the text is logged once the box is shown
};

struct StartPlan
{
    bool cancel = false; // nothing to start
    std::optional<StartRefusal> refusalBeforeAnything;
    // Remote rows: a register written 0 at the start, and the device's link
    // held in the transfer state while the start runs.
    std::optional<uint8_t> clearRegister;
    bool holdLink = false;
    bool loadFirst = false;
    std::optional<StartRefusal> refusal;
    std::optional<StartWarning> warning;
    // The confirmation's device name; whether the timer services the remote
    // devices while it is open, and whether an unattended start logs it.
    juce::String name;
    bool servicesDevices = false;
    bool logsUnattendedConfirmation = false;
};

inline juce::String pcbText(const juce::String& name, const juce::String& pcb)
{
    return "The selected firmware will not work on the " + name + " with PCB Revision " + pcb;
}

} // namespace tarn::app
