#pragma once

#include "app/rows/DeviceRow.h"
#include "base/Prompter.h"
#include "base/Service.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class ProgrammingThread;

// The steps of the main component's 16 ms timer, in a form that tests can
// drive without a window: the scan schedule, the servicing of remote
// devices, and the display and end of the running programming job.
namespace tarn::app
{

// Where the end of an automatic run asks the application to quit.
class QuitSink
{
public:
    virtual ~QuitSink() = default;
    // exitCode becomes the process's exit code: 0 success, non-zero failure.
    virtual void quit(int exitCode) = 0;
};

// The application's quit request unless a test installed another sink.
tarn::ServiceSlot<QuitSink>& quitSinkSlot();
QuitSink& quitSink();
void setQuitSink(QuitSink* replacement); // nullptr restores the application's; caller keeps ownership

// The first scan, then a rescan whenever more than 15000 ms passed since the
// last rescan test while no row is listed. The last rescan time starts at 0,
// so an empty first tick may scan twice.
class ScanSchedule
{
public:
    static constexpr uint32_t kRescanIntervalMs = 15000;

    // noRows is asked after the first scan; checkFailedWeft runs before a
    // rescan (the Weft devices that failed to open).
    void tick(uint32_t now, uint32_t& lastRescanTime, const std::function<bool()>& noRows,
              const std::function<void()>& checkFailedWeft, const std::function<void()>& scan);

private:
    bool firstTickDone = false;
};

// Services the device of every remote row (kinds 1 to 3), in row order.
void serviceRemoteDevices(const std::vector<std::unique_ptr<DeviceRow>>& rows);

// The running job: shows its phase and progress in its row, and ends it
// (end text, log, boxes, deletion of the worker, automatic quit). A worker
// is acted on for an end or a hand-over only once it has finished. Each
// tick goes to the updater of the job's route (app/programming/DeviceUpdater.h),
// which uses the shared steps below.
class JobMonitor
{
public:
    // Phase texts of the action button, by device phase code; empty for none.
    static juce::String phaseText(int phase);
    static juce::String pcieStateText(int state);

    // boxes: where a job's end shows its box.
    explicit JobMonitor(Prompter& boxes) : prompts(boxes) {}

    void tick(std::unique_ptr<ProgrammingThread>& worker);

    // Where an unattended job's end goes, with the exit code it stands for;
    // unset: the application quits with it.
    std::function<void(int exitCode)> onAutomaticEnd;

    //==========================================================================
    // The steps the routes' progress rules share.
    struct Shown
    {
        int phase;
        int percent;
    };
    struct Derived
    {
        int phase = 0;
        int percent = 0;
        bool ok = true;
    };

    // The display rule of jobs that follow the device phase codes: a phase
    // change sets the button and logs its text, phase 6 ends the job well,
    // a failure ends it as an error.
    void show(std::unique_ptr<ProgrammingThread>& worker, const Derived& d, Shown& last, const char* procedure);
    // A device that finishes on its own must show some change of its
    // phase, error or progress within the hand-over time-out; a stall is
    // logged under the procedure's name.
    bool handOverStalled(const ProgrammingThread* job, int phase, int error, int percent, const char* procedure);
    // Ends a job that followed the device phase codes.
    void endRemoteJob(std::unique_ptr<ProgrammingThread>& worker, bool ok);

    // A job's end as a route answers it: the button's end text, the log
    // line, the box (none without a title), and for an unattended run its
    // closing line and exit code.
    struct JobEnd
    {
        juce::String endText;
        juce::String logLine;
        const char* boxTitle = nullptr;
        juce::String boxText;
        juce::String automaticLine;
        int exitCode = 1;
    };
    // Ends the job so: the row, the worker's deletion, the log, the box and
    // an unattended run's end.
    void endJob(std::unique_ptr<ProgrammingThread>& worker, const JobEnd& end);
    // The end of an unattended job, with its exit code.
    void automaticEnd(int exitCode);

    // What the routes remember of the jobs they showed, kept for the life
    // of the main component, as the display compares against what it
    // showed last, job after job.
    struct Memory
    {
        Shown lastRemote{0, 0};
        Shown lastRook{0, 0};
        int lastPcieState = 255;
        int lastPcieProgress = 255;
        // Whether the Rook's hand-over has shown a phase other than the finished one.
        const ProgrammingThread* rookWatchedJob = nullptr;
        bool rookShowedWork = false;
    };
    Memory memory;

private:
    Prompter& prompts;
    const ProgrammingThread* watchedJob = nullptr;
    int watchedValues[3] = {-1, -1, -1};
    uint32_t lastChangeMs = 0;
};

// Ends a row's job on the screen: the bar hidden, the end text on the
// disabled button, and the row no longer evaluated.
void finishRow(DeviceRow& row, const juce::String& endText);
// The action button's text.
void setButton(DeviceRow& row, const juce::String& text);
double clampedProgress(double value);

} // namespace tarn::app
