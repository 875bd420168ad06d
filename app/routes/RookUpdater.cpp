// The Rook's updater: a PCI Express interface whose firmware controller is
// reached through adapter registers of the driver (device/RookAdapter.h):
// the start's checks of the driver's cards with its own PROM select
// register, the procedure of ProgrammingRook.cpp and the timer's view of
// the Rook finishing on its own.
#include "app/routes/DeviceUpdater.h"
#include "app/routes/DriverCardStart.h"
#include "app/routes/StartFacts.h"
#include "device/AdapterRegisters.h"
#include "device/MixerAPI.h"
#include "device/RookAdapter.h"

namespace tarn::app
{

namespace
{

namespace rook = tarn::device::rook;

bool rookRead(const RookAdapter* r, uint32_t b, uint32_t& value) { return r != nullptr && readRookRegister(*r, b, value); }

void rookCommand(const RookAdapter* r, uint8_t code)
{
    if (r != nullptr && r->mixer != nullptr && r->mixer->HasConnection(r->adapterIndex))
        r->mixer->WriteRegister(r->adapterIndex, rook::kCommand.a, rook::kCommand.b, rook::commandWord(code));
}

// The Rook: a PCI Express interface whose firmware controller takes the
// image through adapter registers, then programs its PROM on its own. Its
// start checks are those of the driver's cards (DriverCardStart.h), with
// its own PROM select register.
class RookUpdater final : public DeviceUpdater
{
public:
    StartPlan check(const StartFacts& facts) const override;
    // Its own PROM select register, not MISTAT.
    void readStartFacts(StartFacts& facts) const override;
    uint8_t program(const ProgrammingJob& job, JobReporter& reporter) const override
    {
        return RookProgramEEPROM(job, reporter);
    }
    JobShow progress(const ProgrammingJob& job, const JobReading& reading, JobMemory& memory,
                     ShownMemory& shown) const override;
};

} // namespace

const DeviceUpdater& rookRoute()
{
    static const RookUpdater updater;
    return updater;
}

void RookUpdater::readStartFacts(StartFacts& facts) const
{
    uint32_t select = 0;
    if (facts.rookAdapter != nullptr && readRookRegister(*facts.rookAdapter, rook::kPromSelect, select))
        facts.promSelect = select;
}

StartPlan RookUpdater::check(const StartFacts& facts) const
{
    // The card has no MISTAT: the warning logs 0.
    return driverCardStartPlan(facts, facts.promSelect.has_value() && rook::selectsProm2(*facts.promSelect), 0);
}

JobShow RookUpdater::progress(const ProgrammingJob& job, const JobReading& reading, JobMemory& memory,
                              ShownMemory& shown) const
{
    const bool finished = reading.finished;
    const uint8_t status = reading.status;

    Derived d;
    if (!finished)
    {
        if (status == PROGRAMSTATUS_DOWNLOADING)
            d = {1, reading.progress, true};
        else if (status == PROGRAMSTATUS_IDLE || status == PROGRAMSTATUS_ERASING || status == PROGRAMSTATUS_VERIFYING)
            d = {0, 0, true};
        else
            return {};
    }
    else if (status == PROGRAMSTATUS_BUSY)
    {
        uint32_t phase = 0, error = 0, percent = 0;
        const bool phaseRead = rookRead(job.rookAdapter, rook::kPhase, phase);
        if (!phaseRead)
            phase = 255;
        if (!rookRead(job.rookAdapter, rook::kProgress, percent))
            percent = 255;
        const bool errorRead = rookRead(job.rookAdapter, rook::kError, error);
        d = {static_cast<int>(phase & 0xFF), static_cast<int>(percent & 0xFF), errorRead && (error & 0xFF) == 0};
        if (d.ok
            && handOverStalled(memory, reading.now, job.handOverTimeoutMs, d.phase, static_cast<int>(error & 0xFF),
                               d.percent, "UpdateRookStatus"))
            d.ok = false;
        // The Rook keeps its finished phase from an earlier update until it
        // starts on the new one: a finished phase counts only after another.
        if (phaseRead && d.phase != 6)
            memory.showedWork = true;
        if (d.ok && d.phase == 6 && !memory.showedWork)
            d.phase = -1;
    }
    else if (status == PROGRAMSTATUS_COMPLETE)
    {
        rookCommand(job.rookAdapter, rook::kEnd);
        d = {6, 0, true};
    }
    else
    {
        // A job that aborted the Rook itself is not aborted a second time.
        if (!reading.abortedDevice)
            rookCommand(job.rookAdapter, rook::kAbort);
        d = {0, 0, false};
    }
    return showPhases(d, shown.lastRook, "UpdateRookStatus");
}

} // namespace tarn::app
