/*
 * Runs the timer's steps: the scan schedule, input for the remote rows, and the display and end of
 * the running job. An unattended job's end reaches a quit sink, which tests can replace.
 */
#include "app/programming/JobMonitor.h"

#include "app/programming/AutoUpdate.h"
#include "app/routes/DeviceUpdater.h"
#include "app/routes/ProgrammingThread.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "device/MidiDevice.h"

#include <juce_events/juce_events.h>

#include <algorithm>

namespace tarn::app
{

namespace
{

class ApplicationQuit final : public QuitSink
{
public:
    void quit(int exitCode) override
    {
        // With no application instance, the quit request does nothing.
        if (auto* app = juce::JUCEApplicationBase::getInstance())
        {
            app->setApplicationReturnValue(exitCode);
            app->systemRequestedQuit();
        }
    }
};

QuitSink& applicationQuit()
{
    static ApplicationQuit q;
    return q;
}
// The slot holds applicationQuit's sink until setQuitSink exchanges it.
tarn::ServiceSlot<QuitSink> quitSlot{applicationQuit};


} // namespace

void setButton(DeviceRow& row, const juce::String& text) { row.shown.buttonText = text; }

void finishRow(DeviceRow& row, const juce::String& endText)
{
    row.shown.progressVisible = false;
    setButton(row, endText);
    row.shown.buttonEnabled = false;
    row.jobEnded = 1;
}

tarn::ServiceSlot<QuitSink>& quitSinkSlot() { return quitSlot; }

QuitSink& quitSink() { return quitSlot.get(); }

void setQuitSink(QuitSink* replacement) { quitSlot.exchange(replacement); }

//==============================================================================
void ScanSchedule::tick(uint32_t now, uint32_t& lastRescanTime, const std::function<bool()>& noRows,
                        const std::function<void()>& checkFailedWeft, const std::function<void()>& scan)
{
    // The first tick always scans, whether or not rows exist.
    if (!firstTickDone)
    {
        firstTickDone = true;
        scan();
    }
    // The unsigned difference survives clock wrap: now 100 against a last time of 4294967000 gives
    // 396, so there is no rescan. The last rescan time moves on even when rows exist, so the row
    // test repeats about every 15000 ms.
    if (static_cast<uint32_t>(now - lastRescanTime) > kRescanIntervalMs)
    {
        lastRescanTime = now;
        if (noRows())
        {
            checkFailedWeft();
            scan();
        }
    }
}

void serviceRemoteDevices(const std::vector<std::unique_ptr<DeviceRow>>& rows)
{
    for (const auto& row : rows)
        if (row->kind >= ROW_KIND_DRIVER_MIDI && row->kind <= ROW_KIND_WEFT && row->device != nullptr)
            row->device->ProcessInput();
}

//==============================================================================
void JobMonitor::tick(std::unique_ptr<ProgrammingThread>& worker)
{
    // With no worker, or no finder since the last end, the tick does nothing.
    DeviceRow* const found = worker != nullptr && findRow ? findRow(jobRow) : nullptr;
    if (found == nullptr)
        return;
    DeviceRow& row = *found;
    const ProgrammingJob& job = worker->job();
    JobReading reading = worker->read();
    reading.now = time.nowMs();
    // The row's copy of the card's state, as the job read it last.
    if (row.kind == ROW_KIND_PCI_EXPRESS)
    {
        row.pcieProgState.store(reading.cardState);
        row.pcieProgProgress.store(reading.cardProgress);
    }

    // The route comes from the job's own kind and family, which were copied when the job was made,
    // not from the row as it is now.
    const JobShow show = updaterFor(job.kind, job.familyId).progress(job, reading, worker->memory(), shown);
    if (show.buttonText)
    {
        setButton(row, *show.buttonText);
        tarn::log("{}", *show.buttonText);
    }
    if (show.progress)
        row.progress = *show.progress;
    if (show.end)
        endJob(row, worker, *show.end, reading);
}

void JobMonitor::endJob(DeviceRow& row, std::unique_ptr<ProgrammingThread>& worker, const JobEnd& end,
                        const JobReading& reading)
{
    for (const juce::String& line : end.logBefore)
        tarn::log("{}", tarn::OwnLines { line });
    finishRow(row, end.endText);
    // A serial number the Rook confirmed is the row's from now on.
    if (reading.serialNumberWritten)
        row.serialNumber = *reading.serialNumberWritten;
    // The automatic flag is read before the reset, because the job lives inside the worker.
    const bool automatic = worker->job().automatic;
    worker.reset();
    jobRow = {};
    // Clearing the finder makes later ticks return at once until follow is called for the next
    // job.
    findRow = nullptr;
    if (end.logLine.isNotEmpty())
        tarn::log("{}", tarn::OwnLines { end.logLine });
    if (end.boxTitle != nullptr)
        prompts.showMessage(Prompter::Icon::warning, end.boxTitle, end.boxText);
    if (automatic)
        automaticEnd(end);
}

void JobMonitor::automaticEnd(const JobEnd& end)
{
    // An installed handler takes the end in place of the log line and the quit.
    if (onAutomaticEnd)
        return onAutomaticEnd(end);
    UnattendedFacts facts;
    facts.event = UnattendedFacts::Event::jobEnded;
    facts.jobCompleted = end.completed;
    facts.cardRoute = end.cardRoute;
    const UnattendedExit exit = unattendedExit(facts);
    tarn::log("{}", exit.logLine);
    quitSink().quit(exit.exitCode);
}

} // namespace tarn::app
