#pragma once

#include "app/programming/DeviceUpdater.h"
#include "app/programming/JobMonitor.h"

namespace tarn::app
{

// A PCI Express card of the maker's audio driver, which programs its own
// PROM from the image the driver hands it.
class PcieUpdater final : public DeviceUpdater
{
public:
    // MISTAT, which also gives the card's programming state and progress.
    void readStartFacts(DeviceRow& row, StartFacts& facts) const override;
    StartPlan check(const StartFacts& facts) const override;
    uint8_t program(const ProgrammingJob& job, JobReporter& reporter) const override;
    void progress(JobMonitor& monitor, std::unique_ptr<ProgrammingThread>& worker) const override;

};

// The end of a card's job by the worker's final status, with the state and
// progress it showed last (for the time-out's log line).
JobMonitor::JobEnd driverCardJobEnd(uint8_t status, int lastState, int lastProgress);

// The start's checks of a card of the driver, the cards' and the Rook's:
// prom2, whether its PROM select reading is on PROM2, and the MISTAT value
// the jumper warning logs (0 when none was read).
StartPlan driverCardStartPlan(const StartFacts& facts, bool prom2, uint32_t mistat);

} // namespace tarn::app
