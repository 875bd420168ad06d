#pragma once

#include "app/routes/ProgrammingJob.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// What the timer shows of a running job, as plain values: a route answers
// them from the job, a reading of its progress and the job's own memory
// (app/routes/DeviceUpdater.h), and the job monitor puts them on the
// row and ends the job. Nothing here sees a widget.
namespace tarn::app
{

// Phase texts of the action button, by device phase code; empty for none.
juce::String phaseText(int phase);
// A PCI Express card's programming state (MISTAT bits 8-9) as a text.
juce::String pcieStateText(int state);

// A job's end: the button's end text, the log lines, the box (none without
// a title), and for an unattended run its closing line and exit code.
struct JobEnd
{
    juce::String endText;
    // Logged before the row shows its end.
    std::vector<juce::String> logBefore;
    // Logged once the worker is gone (empty: nothing).
    juce::String logLine;
    const char* boxTitle = nullptr;
    juce::String boxText;
    // The job completed (an unattended run's exit code follows it), on a
    // PCI Express card's route.
    bool completed = false;
    bool cardRoute = false;
};

// One tick's display of a job.
struct JobShow
{
    // Set on the action button and logged.
    std::optional<juce::String> buttonText;
    // The row's progress (the bar's value).
    std::optional<double> progress;
    // The job ends so.
    std::optional<JobEnd> end;
};

// What the display compares against: what it showed last, kept from job
// to job for the life of the application.
struct Shown
{
    int phase;
    int percent;
};
struct ShownMemory
{
    Shown lastRemote{0, 0};
    Shown lastRook{0, 0};
    int lastPcieState = 255;
    int lastPcieProgress = 255;
};

// A job's step in the device phase codes.
struct Derived
{
    int phase = 0;
    int percent = 0;
    bool ok = true;
};

// The display rule of jobs that follow the device phase codes: a phase
// change sets the button and logs its text, phase 6 ends the job well,
// a failure ends it as an error; last is updated.
JobShow showPhases(const Derived& d, Shown& last, const char* procedure);

// The end of a job that followed the device phase codes.
JobEnd phaseJobEnd(bool ok);

// A device that finishes on its own must show some change of its phase,
// error or progress within the hand-over time-out; a stall is logged under
// the procedure's name.
bool handOverStalled(JobMemory& memory, uint32_t now, uint32_t timeoutMs, int phase, int error, int percent,
                     const char* procedure);

double clampedProgress(double value);

} // namespace tarn::app
