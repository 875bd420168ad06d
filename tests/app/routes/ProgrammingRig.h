#pragma once

// A programming job on the simulated driver and a manual clock, run
// directly on the test's thread.

#include "app/routes/ProgrammingJob.h"
#include "app/routes/ProgrammingThread.h"
#include "base/Clock.h"
#include "device/MixerAPI.h"
#include "platform/driver/DriverUserClient.h"
#include "sim/SimDriver.h"
#include "tests/common/CapturingLogger.h"

#include <atomic>
#include <vector>

namespace tarn::test
{

class RecordingReporter final : public JobReporter
{
public:
    void setStatus(uint8_t status) override { statuses.push_back(status); }
    void setProgress(uint8_t percent) override { progress.push_back(percent); }
    bool shouldExit() const override { return exitAfter >= 0 && static_cast<int>(progress.size()) > exitAfter; }
    void deviceAborted() override { aborted = true; }
    void setCardState(uint8_t state, uint8_t percent) override
    {
        if (cardState != nullptr)
            cardState->store(state);
        if (cardProgress != nullptr)
            cardProgress->store(percent);
    }
    void serialNumberWritten(uint32_t written) override
    {
        if (serial != nullptr)
            serial->store(written);
    }

    // Where the card's state and a written serial number go, when set.
    std::atomic<uint8_t>* cardState = nullptr;
    std::atomic<uint8_t>* cardProgress = nullptr;
    std::atomic<uint32_t>* serial = nullptr;
    std::vector<uint8_t> statuses;
    std::vector<uint8_t> progress;
    int exitAfter = -1; // asks the job to stop once this many packets were reported
    bool aborted = false;
};

// An image of the given length in the 0xFF-padded form the job carries.
inline std::vector<uint8_t> PaddedImage(size_t length, uint8_t seed = 1)
{
    std::vector<uint8_t> v((length + 1023) / 1024 * 1024, 0xFF);
    for (size_t i = 0; i < length; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return v;
}

struct DriverRig
{
    explicit DriverRig(size_t length) : padded(PaddedImage(length))
    {
        job.paddedImage = padded;
        job.imageLength = static_cast<uint32_t>(length);
        job.kind = 0;
        job.mixer = &mixer;
        job.adapterIndex = 0;
        job.clock = &clock;
    }
    std::span<const uint8_t> image() const { return std::span<const uint8_t>(padded).first(job.imageLength); }
    void setImage(std::vector<uint8_t> bytes, size_t length)
    {
        padded = std::move(bytes);
        job.paddedImage = padded;
        job.imageLength = static_cast<uint32_t>(length);
    }
    tarn::sim::SimDriver::Adapter& adapter() { return driver.adapter(0); }
    std::vector<uint32_t> writesTo(uint32_t a, uint32_t b)
    {
        std::vector<uint32_t> out;
        for (const auto& [key, value] : adapter().registerWrites)
            if (key == tarn::sim::SimDriver::RegisterKey{a, b})
                out.push_back(value);
        return out;
    }

    // The job, the driver and the card keep time on this clock alone.
    ManualClock clock{1000};
    CapturingLogger log;
    tarn::sim::SimDriver driver{clock};
    CMixerAPI mixer{driver};
    std::vector<uint8_t> padded;
    ProgrammingJob job;
    RecordingReporter reporter;
};

} // namespace tarn::test
