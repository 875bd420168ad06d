#pragma once

#include "app/programming/DeviceUpdater.h"

namespace tarn::app
{

// A device of the maker reached through a CMidiInterface transport and
// programmed with SysEx register messages.
class SysExUpdater final : public DeviceUpdater
{
public:
    static const SysExUpdater& instance();

    std::optional<bool> offerRule(uint8_t familyId, uint8_t offerPcb, uint8_t rowPcb) const override;
    void start(ProgrammingStarts& starts, const std::shared_ptr<StartRun>& s) const override;
    uint8_t program(const ProgrammingJob& job, JobReporter& reporter) const override;
    void progress(JobMonitor& monitor, std::unique_ptr<ProgrammingThread>& worker) const override;
};

} // namespace tarn::app
