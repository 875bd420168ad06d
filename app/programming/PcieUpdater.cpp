// The PCI Express card's updater: the card programs its own PROM from the
// image the driver hands it. Its offer rule, the start's checks with the
// card's PROM select jumper in MISTAT, the procedure of ProgrammingPcie.cpp
// and the timer's view of the job, with the boxes of its end.
#include "app/programming/PcieUpdater.h"

#include "app/library/FirmwareLibrary.h"
#include "app/programming/JobMonitor.h"
#include "app/programming/StartFacts.h"
#include "app/programming/ProgrammingThread.h"
#include "app/rows/DeviceRow.h"
#include "base/Log.h"
#include "device/AdapterRegisters.h"
#include "device/DeviceIdentity.h"
#include "device/MixerAPI.h"

namespace tarn::app
{

namespace
{

namespace pcie = tarn::device::pcie;

// The box text of every failed end except a restart.
const char* const kFailedAgain = "Updating the Firmware FAILED!";
const char* const kEepromFailure = "EEPROM Programming Failure";

} // namespace

// A function-local static, built on the first call and shared by every PCI Express row.
const DeviceUpdater& pcieRoute()
{
    static const PcieUpdater updater;
    return updater;
}

// This runs on the worker's thread and returns the procedure's final status unchanged.
uint8_t PcieUpdater::program(const ProgrammingJob& job, JobReporter& reporter) const
{
    return PCIeProgramEEPROM(job, reporter);
}

// MISTAT is read only when the driver connection to this adapter exists. Without it, or on a
// failed read, promSelect stays empty and the row's state and progress are stored as they derive
// from 0.
void PcieUpdater::readStartFacts(DeviceRow& row, StartFacts& facts) const
{
    uint32_t mistat = 0;
    if (row.mixer != nullptr && row.mixer->HasConnection(row.index))
    {
        if (row.mixer->ReadRegister(row.index, pcie::kMiStat.a, pcie::kMiStat.b, &mistat))
            facts.promSelect = mistat;
        else
            mistat = 0;
    }
    row.pcieProgState.store(pcie::miStatState(mistat));
    row.pcieProgProgress.store(pcie::miStatProgress(mistat));
}

// A missing reading counts as 0, so the PROM2 bit is clear and an attended start gets the jumper
// warning.
StartPlan PcieUpdater::check(const StartFacts& f) const
{
    const uint32_t mistat = f.promSelect.value_or(0);
    return driverCardStartPlan(f, (mistat & pcie::kMiStatProm2) != 0, mistat);
}

// A missing offer cancels without a box. Otherwise the firmware is loaded first. An offer whose
// pcbRev is below the board's revision is refused: for example, offer 2 on board 3 is refused,
// while offer 3 on board 2 passes. Only when the PCB check passes can a PROM1 jumper warn, and
// only when attended.
StartPlan driverCardStartPlan(const StartFacts& f, bool prom2, uint32_t mistat)
{
    StartPlan plan;
    if (f.offer == nullptr)
    {
        plan.cancel = true;
        return plan;
    }
    plan.loadFirst = true;
    plan.name = CMixerAPI::GetAdapterName(f.modelId);
    if (f.offer->pcbRev < f.pcbRevision)
        plan.refusal =
            StartRefusal{kPcbTitle, pcbText(tarn::device::modelName(f.modelId), juce::String(f.pcbRevision)), false};
    else if (! prom2 && ! f.automatic)
    {
        const juce::String text = "The PROM select jumper on your " + plan.name + " is set to PROM1.\n\n"
                                  + "This program only updates PROM2.  The PROM select jumper must MANUALLY be moved "
                                    "to PROM2 before the new firmware will become active!";
        plan.warning = StartWarning{
            kPromTitle, text, {tarn::format("MISTAT [%08lx]", static_cast<unsigned long>(mistat))}, true};
    }
    return plan;
}

// The flag, status and progress come from one read(). The flag is read first, so a finished job is
// only seen with its published final status.
void PcieUpdater::progress(JobMonitor& monitor, std::unique_ptr<ProgrammingThread>& worker) const
{
    DeviceRow& row = worker->getRow();
    const JobReading job = worker->read();
    const uint8_t status = job.status;
    const bool finished = job.finished;

    // During the hand-over the card reports through the row's atomics. Only changes since the last
    // tick update the row.
    if (status == PROGRAMSTATUS_BUSY && !finished)
    {
        const int state = row.pcieProgState.load();
        if (state != monitor.memory.lastPcieState)
        {
            monitor.memory.lastPcieState = state;
            // Only states 0 to 3 get a button text and a log line. Other values are still
            // remembered as the last state.
            if (state <= 3)
            {
                setButton(row, JobMonitor::pcieStateText(state));
                tarn::log(JobMonitor::pcieStateText(state));
            }
        }
        const int progress = row.pcieProgProgress.load();
        if (progress != monitor.memory.lastPcieProgress)
        {
            monitor.memory.lastPcieProgress = progress;
            // Progress runs over seven steps: 3 gives 3/7, about 0.43, and step 7 is held just
            // under 1.
            row.progress = progress == 7 ? 0.9999 : clampedProgress(progress / 7.0);
        }
        return;
    }
    // Any other status of a running job waits for a later tick.
    if (!finished)
        return;
    // The last state and progress seen go into the end, for the time-out's log line.
    monitor.endJob(worker, driverCardJobEnd(status, monitor.memory.lastPcieState, monitor.memory.lastPcieProgress));
}

JobMonitor::JobEnd driverCardJobEnd(uint8_t status, int lastState, int lastProgress)
{
    // A worker that stopped without one of the ends 5 to 8 programmed
    // nothing it can vouch for: it ends as a failure.
    if (status < PROGRAMSTATUS_COMPLETE || status > PROGRAMSTATUS_ERROR_FAILURE)
        status = PROGRAMSTATUS_ERROR_FAILURE;

    JobMonitor::JobEnd end;
    // Restart and time-out have their own end text. Every other failure shows "Error".
    end.endText = status == PROGRAMSTATUS_COMPLETE        ? "Complete"
                  : status == PROGRAMSTATUS_ERROR_RESTART ? "Restart"
                  : status == PROGRAMSTATUS_ERROR_TIMEOUT ? "Timeout"
                                                          : "Error";
    switch (status)
    {
    case PROGRAMSTATUS_COMPLETE: end.logLine = "Complete"; break;
    // The box repeats the log text word for word.
    case PROGRAMSTATUS_ERROR_RESTART:
        end.logLine =
            juce::String("The selected audio adapter has either already been programmed or cannot be programmed "
                         "at this time.\n\n") +
            "Please power off the audio adapter after firmware programming to complete the programming process.";
        end.boxTitle = kEepromFailure;
        end.boxText = end.logLine;
        break;
    case PROGRAMSTATUS_ERROR_TIMEOUT:
        end.logLine = "Timeout programming firmware! Last state: [" + JobMonitor::pcieStateText(lastState) +
                      "] Last progress: [" + juce::String(lastProgress) + "]";
        end.boxTitle = "Timeout";
        end.boxText = kFailedAgain;
        break;
    default:
        end.logLine = kEepromFailure;
        end.boxTitle = kEepromFailure;
        end.boxText = kFailedAgain;
        break;
    }
    // Only a complete job gives exit code 0.
    if (status == PROGRAMSTATUS_COMPLETE)
    {
        end.automaticLine = "PROGRAMSTATUS_COMPLETE: AUTOUPDATE closing application.";
        end.exitCode = 0;
    }
    else
    {
        // An unattended run must not wait for ever on a failed card.
        end.automaticLine = "PROGRAMSTATUS_ERROR: AUTOUPDATE closing application.";
        end.exitCode = 1;
    }
    return end;
}

} // namespace tarn::app
