// The Rook's updater: a PCI Express interface whose firmware controller is
// reached through adapter registers of the driver (device/RookAdapter.h):
// the start's checks with its own PROM select register, the procedure of
// ProgrammingRook.cpp and the timer's view of the Rook finishing on its own.
#include "app/programming/JobMonitor.h"
#include "app/programming/PcieUpdater.h"
#include "app/programming/ProgrammingThread.h"
#include "app/programming/StartFacts.h"
#include "app/rows/DeviceRow.h"
#include "base/Log.h"
#include "base/Settings.h"
#include "device/AdapterRegisters.h"
#include "device/DeviceIdentity.h"
#include "device/MixerAPI.h"
#include "device/RookAdapter.h"

namespace
{

namespace rook = tarn::device::rook;

bool rookRead(const DeviceRow& row, uint32_t b, uint32_t& value)
{
    const RookAdapter* r = row.rookAdapter.get();
    return r != nullptr && readRookRegister(*r, b, value);
}

void rookCommand(const DeviceRow& row, uint8_t code)
{
    const RookAdapter* r = row.rookAdapter.get();
    if (r != nullptr && r->mixer != nullptr && r->mixer->HasConnection(r->adapterIndex))
        r->mixer->WriteRegister(r->adapterIndex, rook::kCommand.a, rook::kCommand.b, rook::commandWord(code));
}

} // namespace

namespace tarn::app
{

namespace
{

// The Rook: a PCI Express interface whose firmware controller takes the
// image through adapter registers, then programs its PROM on its own. Its
// start checks are those of the driver's cards, with its own PROM select
// register.
class RookUpdater final : public DeviceUpdater
{
public:
    StartPlan check(const StartFacts& facts) const override;
    // Its own PROM select register, not MISTAT.
    void readStartFacts(DeviceRow& row, StartFacts& facts) const override;
    uint8_t program(const ProgrammingJob& job, JobReporter& reporter) const override;
    void progress(JobMonitor& monitor, std::unique_ptr<ProgrammingThread>& worker) const override;
};

} // namespace

const DeviceUpdater& rookRoute()
{
    static const RookUpdater updater;
    return updater;
}

void RookUpdater::readStartFacts(DeviceRow& row, StartFacts& facts) const
{
    uint32_t select = 0;
    if (row.rookAdapter != nullptr && readRookRegister(*row.rookAdapter, rook::kPromSelect, select))
        facts.promSelect = select;
}

StartPlan RookUpdater::check(const StartFacts& facts) const
{
    // The card has no MISTAT: the warning logs 0.
    return driverCardStartPlan(facts, facts.promSelect.has_value() && rook::selectsProm2(*facts.promSelect), 0);
}

uint8_t RookUpdater::program(const ProgrammingJob& job, JobReporter& reporter) const
{
    return RookProgramEEPROM(job, reporter);
}

void RookUpdater::progress(JobMonitor& monitor, std::unique_ptr<ProgrammingThread>& worker) const
{
    DeviceRow& row = worker->getRow();
    // One reading: the finished flag and the status it published before it.
    const auto [finished, status, progress] = worker->read();

    JobMonitor::Derived d;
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
        const bool phaseRead = rookRead(row, rook::kPhase, phase);
        if (!phaseRead)
            phase = 255;
        if (!rookRead(row, rook::kProgress, percent))
            percent = 255;
        const bool errorRead = rookRead(row, rook::kError, error);
        d = {static_cast<int>(phase & 0xFF), static_cast<int>(percent & 0xFF), errorRead && (error & 0xFF) == 0};
        if (d.ok && monitor.handOverStalled(worker.get(), d.phase, static_cast<int>(error & 0xFF), d.percent,
                                            "UpdateRookStatus"))
            d.ok = false;
        // The Rook keeps its finished phase from an earlier update until it
        // starts on the new one: a finished phase counts only after another.
        if (worker.get() != monitor.memory.rookWatchedJob)
        {
            monitor.memory.rookWatchedJob = worker.get();
            monitor.memory.rookShowedWork = false;
        }
        if (phaseRead && d.phase != 6)
            monitor.memory.rookShowedWork = true;
        if (d.ok && d.phase == 6 && !monitor.memory.rookShowedWork)
            d.phase = -1;
    }
    else if (status == PROGRAMSTATUS_COMPLETE)
    {
        rookCommand(row, rook::kEnd);
        d = {6, 0, true};
    }
    else
    {
        // A job that aborted the Rook itself is not aborted a second time.
        if (!worker->hasAbortedDevice())
            rookCommand(row, rook::kAbort);
        d = {0, 0, false};
    }
    monitor.show(worker, d, monitor.memory.lastRook, "UpdateRookStatus");
}


} // namespace tarn::app
