#include "app/programming/JobMonitor.h"

#include "app/programming/ProgrammingThread.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "ui/Prompt.h"
#include "base/Settings.h"
#include "device/DeviceRegisters.h"
#include "device/MidiDevice.h"
#include "device/MixerAPI.h"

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

constexpr uint8_t kFamilyRook = 97;

// The Rook's adapter registers: (13, 56-58) mirror the device's phase,
// error and progress; (158, 0) takes the end commands.
constexpr uint32_t kRookEndComplete = 0x0E000000u;
constexpr uint32_t kRookEndFailed = 0x0B000000u;

double clampedProgress(double value) { return std::clamp(value, 0.0, 1.0); }

bool rookRead(const DeviceRow& row, uint32_t b, uint32_t& value)
{
    const RookAdapter* r = row.rookAdapter.get();
    if (r == nullptr || r->mixer == nullptr || !r->mixer->HasConnection(r->adapterIndex))
        return false;
    return r->mixer->ReadRegister(r->adapterIndex, 13, b, &value);
}

void rookEndCommand(const DeviceRow& row, uint32_t command)
{
    const RookAdapter* r = row.rookAdapter.get();
    if (r != nullptr && r->mixer != nullptr && r->mixer->HasConnection(r->adapterIndex))
        r->mixer->WriteRegister(r->adapterIndex, 158, 0, command);
}

void setButton(DeviceRow& row, const juce::String& text)
{
    if (row.actionButton != nullptr)
        row.actionButton->setButtonText(text);
}

void finishRow(DeviceRow& row, const juce::String& endText)
{
    if (row.progressBar != nullptr)
        row.progressBar->setVisible(false);
    setButton(row, endText);
    if (row.actionButton != nullptr)
        row.actionButton->setEnabled(false);
    row.jobEnded = 1;
}

const char* const kFailedAgain = "Updating the Firmware FAILED!";
const char* const kEepromFailure = "EEPROM Programming Failure";

} // namespace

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
        if (row->kind >= 1 && row->kind <= 3 && row->device != nullptr)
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
    if (row.kind != DeviceRow::kindPciExpress)
        tickRemote(worker);
    else if (row.familyId == kFamilyRook)
        tickRook(worker);
    else
        tickPcie(worker);
}

bool JobMonitor::handOverStalled(const ProgrammingThread* job, int phase, int error, int percent)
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
    return static_cast<uint32_t>(now - lastChangeMs) >= optionHandOverTimeoutMs;
}

void JobMonitor::tickRemote(std::unique_ptr<ProgrammingThread>& worker)
{
    DeviceRow& row = worker->getRow();
    const JobReading job = worker->read();
    const uint8_t status = job.status;
    const int progress = job.progress;
    const bool finished = job.finished;

    Derived d;
    if (!finished)
    {
        // While the job runs only its running steps are shown; an end or a
        // hand-over counts once the worker has let go of the device.
        switch (status)
        {
        case PROGRAMSTATUS_IDLE: d = {0, 0, true}; break;
        case PROGRAMSTATUS_ERASING: d = {3, progress, true}; break;
        case PROGRAMSTATUS_DOWNLOADING: d = {1, progress, true}; break;
        case PROGRAMSTATUS_VERIFYING: d = {5, progress, true}; break;
        default: return;
        }
    }
    else if (status == PROGRAMSTATUS_BUSY)
    {
        if (row.device == nullptr)
            d = {0, 0, false};
        else
        {
            row.device->ProcessInput();
            const uint8_t* regs = row.device->m_Registers;
            const int phase = regs[REG_PGM_PHASE];
            const int error = regs[REG_PGM_ERROR];
            const int percent = regs[REG_PGM_PROGRESS];
            d = {phase, percent, error == 0};
            if (d.ok && handOverStalled(worker.get(), phase, error, percent))
            {
                tarn::log(tarn::format("UpdateCNStatus: No change from the device for %u seconds.",
                                       static_cast<unsigned>(optionHandOverTimeoutMs / 1000)));
                d.ok = false;
            }
        }
    }
    else if (status == PROGRAMSTATUS_COMPLETE)
        d = {6, 0, true};
    else
        d = {0, 0, false}; // failure, and any end that programmed nothing or gave up
    show(worker, d, lastRemote, "UpdateCNStatus");
}

void JobMonitor::tickRook(std::unique_ptr<ProgrammingThread>& worker)
{
    DeviceRow& row = worker->getRow();
    const JobReading job = worker->read();
    const uint8_t status = job.status;
    const int progress = job.progress;
    const bool finished = job.finished;

    Derived d;
    if (!finished)
    {
        if (status == PROGRAMSTATUS_DOWNLOADING)
            d = {1, progress, true};
        else if (status == PROGRAMSTATUS_IDLE || status == PROGRAMSTATUS_ERASING || status == PROGRAMSTATUS_VERIFYING)
            d = {0, 0, true};
        else
            return;
    }
    else if (status == PROGRAMSTATUS_BUSY)
    {
        uint32_t phase = 0, error = 0, percent = 0;
        const bool phaseRead = rookRead(row, 56, phase);
        if (!phaseRead)
            phase = 255;
        if (!rookRead(row, 58, percent))
            percent = 255;
        const bool errorRead = rookRead(row, 57, error);
        d = {static_cast<int>(phase & 0xFF), static_cast<int>(percent & 0xFF), errorRead && (error & 0xFF) == 0};
        if (d.ok && handOverStalled(worker.get(), d.phase, static_cast<int>(error & 0xFF), d.percent))
        {
            tarn::log(tarn::format("UpdateRookStatus: No change from the device for %u seconds.",
                                   static_cast<unsigned>(optionHandOverTimeoutMs / 1000)));
            d.ok = false;
        }
        // The Rook keeps its finished phase from an earlier update until it
        // starts on the new one: a finished phase counts only after another.
        if (worker.get() != rookWatchedJob)
        {
            rookWatchedJob = worker.get();
            rookShowedWork = false;
        }
        if (phaseRead && d.phase != 6)
            rookShowedWork = true;
        if (d.ok && d.phase == 6 && !rookShowedWork)
            d.phase = -1;
    }
    else if (status == PROGRAMSTATUS_COMPLETE)
    {
        rookEndCommand(row, kRookEndComplete);
        d = {6, 0, true};
    }
    else
    {
        // A job that aborted the Rook itself is not aborted a second time.
        if (!worker->hasAbortedDevice())
            rookEndCommand(row, kRookEndFailed);
        d = {0, 0, false};
    }
    show(worker, d, lastRook, "UpdateRookStatus");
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
    rookWatchedJob = nullptr;
    worker.reset();
    if (automatic)
    {
        tarn::log("PROG_MODE_DONE: AUTOUPDATE closing application.");
        automaticEnd(ok ? 0 : 1);
    }
}

void JobMonitor::automaticEnd(int exitCode)
{
    if (onAutomaticEnd)
        onAutomaticEnd(exitCode);
    else
        quitSink().quit(exitCode);
}

void JobMonitor::tickPcie(std::unique_ptr<ProgrammingThread>& worker)
{
    DeviceRow& row = worker->getRow();
    const JobReading job = worker->read();
    const uint8_t status = job.status;
    const bool finished = job.finished;

    if (status == PROGRAMSTATUS_BUSY && !finished)
    {
        const int state = row.pcieProgState.load();
        if (state != lastPcieState)
        {
            lastPcieState = state;
            if (state <= 3)
            {
                setButton(row, pcieStateText(state));
                tarn::log(pcieStateText(state));
            }
        }
        const int progress = row.pcieProgProgress.load();
        if (progress != lastPcieProgress)
        {
            lastPcieProgress = progress;
            row.progress = progress == 7 ? 0.9999 : clampedProgress(progress / 7.0);
        }
        return;
    }
    if (!finished)
        return;
    endPcieJob(worker, status);
}

void JobMonitor::endPcieJob(std::unique_ptr<ProgrammingThread>& worker, uint8_t status)
{
    DeviceRow& row = worker->getRow();
    // A worker that stopped without one of the ends 5 to 8 programmed
    // nothing it can vouch for: it ends as a failure.
    if (status < PROGRAMSTATUS_COMPLETE || status > PROGRAMSTATUS_ERROR_FAILURE)
        status = PROGRAMSTATUS_ERROR_FAILURE;

    const char* endText = status == PROGRAMSTATUS_COMPLETE        ? "Complete"
                          : status == PROGRAMSTATUS_ERROR_RESTART ? "Restart"
                          : status == PROGRAMSTATUS_ERROR_TIMEOUT ? "Timeout"
                                                                  : "Error";
    finishRow(row, endText);
    const bool automatic = row.automatic != 0;
    worker.reset();

    Prompter& boxes = prompter();
    switch (status)
    {
    case PROGRAMSTATUS_COMPLETE: tarn::log("Complete"); break;
    case PROGRAMSTATUS_ERROR_RESTART:
    {
        const juce::String message =
            juce::String("The selected audio adapter has either already been programmed or cannot be programmed "
                         "at this time.\n\n") +
            "Please power off the audio adapter after firmware programming to complete the programming process.";
        tarn::log(message);
        boxes.showMessage(Prompter::Icon::warning, kEepromFailure, message);
        break;
    }
    case PROGRAMSTATUS_ERROR_TIMEOUT:
        tarn::log("Timeout programming firmware! Last state: [" + pcieStateText(lastPcieState) +
                  "] Last progress: [" + juce::String(lastPcieProgress) + "]");
        boxes.showMessage(Prompter::Icon::warning, "Timeout", kFailedAgain);
        break;
    default:
        tarn::log(kEepromFailure);
        boxes.showMessage(Prompter::Icon::warning, kEepromFailure, kFailedAgain);
        break;
    }

    if (!automatic)
        return;
    if (status == PROGRAMSTATUS_COMPLETE)
    {
        tarn::log("PROGRAMSTATUS_COMPLETE: AUTOUPDATE closing application.");
        automaticEnd(0);
    }
    else
    {
        // An unattended run must not wait for ever on a failed card.
        tarn::log("PROGRAMSTATUS_ERROR: AUTOUPDATE closing application.");
        automaticEnd(1);
    }
}

} // namespace tarn::app
