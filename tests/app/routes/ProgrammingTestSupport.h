#pragma once

// A remote device on the driver's MIDI tunnel, with the simulated device
// behind it, and the job of programming it.

#include "app/routes/ProgrammingJob.h"
#include "app/routes/ProgrammingSysEx.h"
#include "app/routes/ProgrammingThread.h"
#include "base/Clock.h"
#include "device/DeviceRegisters.h"
#include "device/MidiDevice.h"
#include "device/MidiHal.h"
#include "device/SysExCodec.h"
#include "sim/SimDriver.h"
#include "sim/SimSysExDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace tarn::test
{

using Bytes = std::vector<uint8_t>;

// An image of length bytes, padded with 0xFF to a multiple of 1024 as the start does.
inline Bytes PaddedImage(size_t length, uint32_t seed = 1)
{
    Bytes image(((length + 1023) / 1024) * 1024, 0xFF);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < length; ++i)
    {
        x = x * 1103515245u + 12345u;
        image[i] = static_cast<uint8_t>(x >> 16);
    }
    return image;
}

// The worker as the procedure sees it: every status change and progress in
// order, and a stop request after a given number of checks.
class RecordingReporter final : public JobReporter
{
public:
    void setStatus(uint8_t s) override
    {
        std::lock_guard<std::mutex> g(lock);
        if (statuses.empty() || statuses.back() != s)
            statuses.push_back(s);
        current.store(s);
    }
    void setProgress(uint8_t p) override
    {
        progress.store(p);
        uint8_t m = maxProgress.load();
        while (p > m && !maxProgress.compare_exchange_weak(m, p))
        {
        }
    }
    bool shouldExit() const override
    {
        const int n = checks.fetch_add(1);
        return exitRequested.load() || (exitAfterChecks >= 0 && n >= exitAfterChecks);
    }
    std::vector<uint8_t> seen() const
    {
        std::lock_guard<std::mutex> g(lock);
        return statuses;
    }

    std::atomic<uint8_t> current{255};
    std::atomic<uint8_t> progress{0};
    std::atomic<uint8_t> maxProgress{0};
    std::atomic<bool> exitRequested{false};
    int exitAfterChecks = -1;
    mutable std::atomic<int> checks{0};

private:
    mutable std::mutex lock;
    std::vector<uint8_t> statuses;
};

// One adapter whose tunnel leads to a simulated device, opened as the scan
// does. The driver, the device and the job keep time on the rig's clock
// alone: a manual one, or the system's.
struct TunnelRig
{
    explicit TunnelRig(const sim::SimSysExDevice::Profile& profile, uint16_t kind = 0x2614, bool manualClock = true)
        : time(manualClock ? static_cast<tarn::Clock&>(clock) : systemClock)
    {
        driver.AddAdapter(kind);
        sim = &driver.AttachMidiDevice(0, std::make_shared<sim::SimSysExDevice>(profile));
        auto mixer = std::make_unique<CMixerAPI>(driver);
        EXPECT_EQ(mixer->Open(), 0);
        hal.SetMixer(std::move(mixer));
        hal.AddConnection(0);
    }
    ~TunnelRig() { device.reset(); }

    bool Open()
    {
        device = std::make_unique<CMidiDevice>(time);
        return device->Open(&hal, 0);
    }

    ProgrammingJob Job(const Bytes& padded, uint32_t length, uint8_t family, uint8_t promChoice = 1) const
    {
        ProgrammingJob job;
        job.paddedImage = padded;
        job.imageLength = length;
        job.kind = 1;
        job.familyId = family;
        job.promChoice = promChoice;
        job.device = device.get();
        job.clock = &time;
        return job;
    }

    // The fixed commands the device took, in order.
    std::vector<uint8_t> Commands() const
    {
        std::vector<uint8_t> out;
        for (const auto& r : sim->received())
            if (r.valid && r.type >= 3 && r.type <= 12)
                out.push_back(r.command);
        return out;
    }

    tarn::ManualClock clock{1000, 1};
    tarn::SystemClock systemClock;
    tarn::Clock& time;
    sim::SimDriver driver{time};
    sim::SimSysExDevice* sim = nullptr;
    CMidiHal hal;
    std::unique_ptr<CMidiDevice> device;
};

} // namespace tarn::test
