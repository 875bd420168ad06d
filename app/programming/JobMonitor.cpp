#include "app/programming/JobMonitor.h"

#include "app/programming/DeviceUpdater.h"
#include "app/programming/ProgrammingThread.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "base/Settings.h"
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
tarn::ServiceSlot<QuitSink> quitSlot{applicationQuit};


} // namespace

double clampedProgress(double value) { return std::clamp(value, 0.0, 1.0); }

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
    if (!firstTickDone)
    {
        firstTickDone = true;
        scan();
    }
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
juce::String JobMonitor::phaseText(int phase)
{
    switch (phase)
    {
    case 0: return "Waiting...";
    case 1: return "Downloading...";
    case 2:
    case 3: return "Erasing...";
    case 4: return "Programming...";
    case 5: return "Verify...";
    default: return {};
    }
}

juce::String JobMonitor::pcieStateText(int state)
{
    switch (state)
    {
    case 0: return "Waiting...";
    case 1: return "Erasing...";
    case 2: return "Programming...";
    case 3: return "Verify...";
    default: return {};
    }
}

void JobMonitor::tick(std::unique_ptr<ProgrammingThread>& worker)
{
    if (worker == nullptr)
        return;
    const DeviceRow& row = worker->getRow();
    updaterFor(row.kind, row.familyId).progress(*this, worker);
}

bool JobMonitor::handOverStalled(const ProgrammingThread* job, int phase, int error, int percent,
                                 const char* procedure)
{
    const uint32_t now = tarn::nowMs();
    if (job != watchedJob || phase != watchedValues[0] || error != watchedValues[1] || percent != watchedValues[2])
    {
        watchedJob = job;
        watchedValues[0] = phase;
        watchedValues[1] = error;
        watchedValues[2] = percent;
        lastChangeMs = now;
        return false;
    }
    if (static_cast<uint32_t>(now - lastChangeMs) < optionHandOverTimeoutMs)
        return false;
    tarn::log(tarn::format("%s: No change from the device for %u seconds.", procedure,
                           static_cast<unsigned>(optionHandOverTimeoutMs / 1000)));
    return true;
}

void JobMonitor::show(std::unique_ptr<ProgrammingThread>& worker, const Derived& d, Shown& last,
                      const char* procedure)
{
    DeviceRow& row = worker->getRow();
    const Shown previous = last;
    last = {d.phase, d.percent};

    if (!d.ok)
    {
        tarn::log(juce::String(procedure) + ": Error Updating Firmware.");
        endRemoteJob(worker, false);
        return;
    }
    if (d.phase >= 0 && d.phase <= 5)
    {
        if (d.phase != previous.phase)
        {
            const juce::String text = phaseText(d.phase);
            setButton(row, text);
            tarn::log(text);
        }
        if (d.phase >= 1 && d.percent != previous.percent)
            row.progress = clampedProgress(d.percent / 100.0);
    }
    else if (d.phase == 6)
        endRemoteJob(worker, true);
}

void JobMonitor::endRemoteJob(std::unique_ptr<ProgrammingThread>& worker, bool ok)
{
    DeviceRow& row = worker->getRow();
    tarn::log("Firmware Update Complete.");
    finishRow(row, ok ? "Complete" : "Error");
    const bool automatic = row.automatic != 0;
    watchedJob = nullptr;
    memory.rookWatchedJob = nullptr;
    worker.reset();
    if (automatic)
    {
        tarn::log("PROG_MODE_DONE: AUTOUPDATE closing application.");
        automaticEnd(ok ? 0 : 1);
    }
}

void JobMonitor::endJob(std::unique_ptr<ProgrammingThread>& worker, const JobEnd& end)
{
    DeviceRow& row = worker->getRow();
    finishRow(row, end.endText);
    const bool automatic = row.automatic != 0;
    worker.reset();
    tarn::log(end.logLine);
    if (end.boxTitle != nullptr)
        prompts.showMessage(Prompter::Icon::warning, end.boxTitle, end.boxText);
    if (!automatic)
        return;
    tarn::log(end.automaticLine);
    automaticEnd(end.exitCode);
}

void JobMonitor::automaticEnd(int exitCode)
{
    if (onAutomaticEnd)
        onAutomaticEnd(exitCode);
    else
        quitSink().quit(exitCode);
}

} // namespace tarn::app
