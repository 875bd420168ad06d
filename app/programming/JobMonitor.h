#pragma once

#include "app/routes/JobShow.h"
#include "app/rows/DeviceRow.h"
#include "base/Clock.h"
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

// The running job: shows in its row what the route of the job answers
// from a reading of the job (app/routes/DeviceUpdater.h), and ends the
// job itself (end text, log, boxes, deletion of the worker, automatic
// quit). A worker is acted on for an end or a hand-over only once it has
// finished.
class JobMonitor
{
public:
    // Finds a listed row by its id; nullptr once it is gone.
    using FindRow = std::function<DeviceRow*(RowId)>;
    // The row of the job whose worker is made next, by its id, found again
    // at each tick: the worker itself knows no row.
    void follow(RowId row, FindRow find)
    {
        jobRow = row;
        findRow = std::move(find);
    }
    // The same for a row that no list holds (a test's own).
    void follow(DeviceRow& row)
    {
        follow(row.id, [&row](RowId id) { return id == row.id ? &row : nullptr; });
    }

    // boxes: where a job's end shows its box; clock: the time each reading
    // of the job is taken at.
    JobMonitor(Prompter& boxes, Clock& clock) : prompts(boxes), time(clock) {}

    void tick(std::unique_ptr<ProgrammingThread>& worker);

    // Where an unattended job's end goes (the job's value says whether it
    // is one); unset: the application quits with the end's exit code.
    std::function<void(const JobEnd& end)> onAutomaticEnd;

    // What the display showed last, job after job, for the life of the
    // main component.
    ShownMemory shown;

private:
    // Ends the job so: the row, the worker's deletion, the log, the box and
    // an unattended run's end.
    void endJob(DeviceRow& row, std::unique_ptr<ProgrammingThread>& worker, const JobEnd& end,
                const JobReading& reading);
    // The end of an unattended job.
    void automaticEnd(const JobEnd& end);

    Prompter& prompts;
    Clock& time;
    RowId jobRow;
    FindRow findRow;
};

// Ends a row's job on the screen: the bar hidden, the end text on the
// disabled button, and the row no longer evaluated.
void finishRow(DeviceRow& row, const juce::String& endText);
// The action button's text, when the row has one.
void setButton(DeviceRow& row, const juce::String& text);

} // namespace tarn::app
