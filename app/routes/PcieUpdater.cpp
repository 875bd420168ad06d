// The PCI Express card's updater: the card programs its own PROM from the
// image the driver hands it. The start's checks with the card's PROM select
// jumper in MISTAT, the procedure of ProgrammingPcie.cpp and the timer's
// view of the job, with the boxes of its end.
#include "app/routes/DeviceUpdater.h"
#include "app/routes/DriverCardStart.h"
#include "app/routes/StartFacts.h"
#include "device/AdapterRegisters.h"
#include "device/MixerAPI.h"

namespace tarn::app
{

namespace
{

namespace pcie = tarn::device::pcie;

const char* const kFailedAgain = "Updating the Firmware FAILED!";
const char* const kEepromFailure = "EEPROM Programming Failure";

// The end of a card's job by the worker's final status, with the state and
// progress it showed last (for the time-out's log line).
JobEnd driverCardJobEnd(uint8_t status, int lastState, int lastProgress)
{
    // A worker that stopped without one of the ends 5 to 8 programmed
    // nothing it can vouch for: it ends as a failure.
    if (status < PROGRAMSTATUS_COMPLETE || status > PROGRAMSTATUS_ERROR_FAILURE)
        status = PROGRAMSTATUS_ERROR_FAILURE;

    JobEnd end;
    end.endText = status == PROGRAMSTATUS_COMPLETE        ? "Complete"
                  : status == PROGRAMSTATUS_ERROR_RESTART ? "Restart"
                  : status == PROGRAMSTATUS_ERROR_TIMEOUT ? "Timeout"
                                                          : "Error";
    switch (status)
    {
    case PROGRAMSTATUS_COMPLETE: end.logLine = "Complete"; break;
    case PROGRAMSTATUS_ERROR_RESTART:
        end.logLine =
            juce::String("The selected audio adapter has either already been programmed or cannot be programmed "
                         "at this time.\n\n") +
            "Please power off the audio adapter after firmware programming to complete the programming process.";
        end.boxTitle = kEepromFailure;
        end.boxText = end.logLine;
        break;
    case PROGRAMSTATUS_ERROR_TIMEOUT:
        end.logLine = "Timeout programming firmware! Last state: [" + pcieStateText(lastState) +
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
    end.completed = status == PROGRAMSTATUS_COMPLETE;
    end.cardRoute = true;
    return end;
}

// A PCI Express card of the maker's audio driver, which programs its own
// PROM from the image the driver hands it.
class PcieUpdater final : public DeviceUpdater
{
public:
    // MISTAT, which also gives the card's programming state and progress.
    void readStartFacts(StartFacts& facts) const override;
    StartPlan check(const StartFacts& facts) const override;
    uint8_t program(const ProgrammingJob& job, JobReporter& reporter) const override
    {
        return PCIeProgramEEPROM(job, reporter);
    }
    JobShow progress(const ProgrammingJob& job, const JobReading& reading, JobMemory& memory,
                     ShownMemory& shown) const override;
};

} // namespace

const DeviceUpdater& pcieRoute()
{
    static const PcieUpdater updater;
    return updater;
}

void PcieUpdater::readStartFacts(StartFacts& facts) const
{
    uint32_t mistat = 0;
    if (facts.mixer != nullptr && facts.mixer->HasConnection(facts.adapterIndex))
    {
        if (facts.mixer->ReadRegister(facts.adapterIndex, pcie::kMiStat.a, pcie::kMiStat.b, &mistat))
            facts.promSelect = mistat;
        else
            mistat = 0;
    }
    facts.cardState = pcie::miStatState(mistat);
    facts.cardProgress = pcie::miStatProgress(mistat);
}

StartPlan PcieUpdater::check(const StartFacts& f) const
{
    const uint32_t mistat = f.promSelect.value_or(0);
    return driverCardStartPlan(f, (mistat & pcie::kMiStatProm2) != 0, mistat);
}

JobShow PcieUpdater::progress(const ProgrammingJob&, const JobReading& job, JobMemory&, ShownMemory& shown) const
{
    JobShow show;
    if (job.status == PROGRAMSTATUS_BUSY && ! job.finished)
    {
        const int state = job.cardState;
        if (state != shown.lastPcieState)
        {
            shown.lastPcieState = state;
            if (state <= 3)
                show.buttonText = pcieStateText(state);
        }
        const int progress = job.cardProgress;
        if (progress != shown.lastPcieProgress)
        {
            shown.lastPcieProgress = progress;
            show.progress = progress == 7 ? 0.9999 : clampedProgress(progress / 7.0);
        }
        return show;
    }
    if (job.finished)
        show.end = driverCardJobEnd(job.status, shown.lastPcieState, shown.lastPcieProgress);
    return show;
}

} // namespace tarn::app
