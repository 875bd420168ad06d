#pragma once

#include "app/programming/PcieUpdater.h"

namespace tarn::app
{

// The Rook: a PCI Express interface whose firmware controller takes the
// image through adapter registers, then programs its PROM on its own.
class RookUpdater final : public PcieUpdater
{
public:
    static const RookUpdater& instance();

    std::optional<bool> offerRule(uint8_t familyId, uint8_t offerPcb, uint8_t rowPcb) const override;
    // Its own PROM select register, not MISTAT.
    void readStartFacts(DeviceRow& row, StartFacts& facts) const override;
    uint8_t program(const ProgrammingJob& job, JobReporter& reporter) const override;
    void progress(JobMonitor& monitor, std::unique_ptr<ProgrammingThread>& worker) const override;

protected:
    bool promSelectOnProm2(const StartFacts& facts, uint32_t& mistat) const override;
};

} // namespace tarn::app
