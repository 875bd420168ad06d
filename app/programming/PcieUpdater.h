#pragma once

#include "app/programming/DeviceUpdater.h"

namespace tarn::app
{

// A PCI Express card of the maker's audio driver, which programs its own
// PROM from the image the driver hands it.
class PcieUpdater : public DeviceUpdater
{
public:
    // MISTAT, which also gives the card's programming state and progress.
    void readStartFacts(DeviceRow& row, StartFacts& facts) const override;
    void start(ProgrammingStarts& starts, const std::shared_ptr<StartRun>& s) const override;
    uint8_t program(const ProgrammingJob& job, JobReporter& reporter) const override;
    void progress(JobMonitor& monitor, std::unique_ptr<ProgrammingThread>& worker) const override;

protected:
    // The start's PROM select reading: whether the card selects PROM2, and
    // the MISTAT value the jumper warning logs (0 when none was read).
    virtual bool promSelectOnProm2(const StartFacts& facts, uint32_t& mistat) const;

private:
    // The end of the job, with its box.
    static void endJob(JobMonitor& monitor, std::unique_ptr<ProgrammingThread>& worker, uint8_t status);
};

} // namespace tarn::app
