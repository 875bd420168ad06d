// The SysEx procedure on a worker thread of its own, watched from another
// thread as the timer watches it: the status and progress are the only
// things shared, and the final status comes after every device write.
#include "tests/app/routes/ProgrammingTestSupport.h"
#include "tests/common/CapturingLogger.h"

#include <chrono>
#include <functional>
#include <thread>

using namespace tarn::test;
using tarn::sim::SimSysExDevice;
namespace sysex = tarn::sysex;

namespace
{

// The worker: runs the procedure, then publishes its result last.
struct Worker
{
    Worker(const ProgrammingJob& job, RecordingReporter& reporter)
        : thread([this, job, &reporter] {
              const uint8_t result = CNProgramEEPROM(job, reporter);
              reporter.setStatus(result);
              finished.store(true);
          })
    {
    }
    ~Worker() { thread.join(); }

    std::atomic<bool> finished{false};
    std::thread thread;
};

// What the watcher saw, polling every millisecond until the worker ended.
std::vector<uint8_t> Watch(const Worker& worker, RecordingReporter& reporter,
                           const std::function<void(uint8_t status, uint8_t progress)>& onTick = {})
{
    std::vector<uint8_t> seen;
    while (!worker.finished.load())
    {
        const uint8_t s = reporter.current.load();
        if (s != 255 && (seen.empty() || seen.back() != s))
            seen.push_back(s);
        if (onTick)
            onTick(s, reporter.progress.load());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return seen;
}

bool IsSubsequence(const std::vector<uint8_t>& part, const std::vector<uint8_t>& whole)
{
    size_t i = 0;
    for (const uint8_t x : whole)
        if (i < part.size() && part[i] == x)
            ++i;
    return i == part.size();
}

} // namespace

TEST(ProgrammingWorker, AJobOnItsOwnThreadCompletes)
{
    CapturingLogger logger;
    TunnelRig rig(SimSysExDevice::Cantor8(0, 17), 0x2714, false);
    rig.sim->SetRegister(REG_PGM_STATUS, 0x80);
    rig.sim->programmingFaults().packetMs = 1; // the device takes a moment per packet
    ASSERT_TRUE(rig.Open());
    const Bytes image = PaddedImage(40000);
    RecordingReporter reporter;
    std::vector<uint8_t> seen;
    {
        Worker worker(rig.Job(image, 40000, FAMILY_CANTOR8), reporter);
        seen = Watch(worker, reporter);
    }
    EXPECT_EQ(reporter.current.load(), PROGRAMSTATUS_COMPLETE);
    EXPECT_TRUE(IsSubsequence(seen, {0, 1, 2, 4, 5})) << seen.size();
    EXPECT_EQ(reporter.seen(), (std::vector<uint8_t>{0, 1, 2, 4, 5}));
    const size_t whole = ((40000 + 127) / 128) * 128;
    EXPECT_EQ(rig.sim->Prom(0, whole), Bytes(image.begin(), image.begin() + whole));
    EXPECT_EQ(rig.sim->endedBank(), 0);
}

TEST(ProgrammingWorker, AStopRequestAbortsBetweenPacketsAndTheDeviceTakesTheNextJob)
{
    CapturingLogger logger;
    TunnelRig rig(SimSysExDevice::Duma(), 0x3114, false);
    rig.sim->programmingFaults().packetMs = 1;
    ASSERT_TRUE(rig.Open());
    const Bytes image = PaddedImage(256 * 1024);
    RecordingReporter reporter;
    {
        Worker worker(rig.Job(image, 256 * 1024, FAMILY_DUMA), reporter);
        Watch(worker, reporter, [&](uint8_t status, uint8_t progress) {
            if (status == PROGRAMSTATUS_DOWNLOADING && progress >= 2)
                reporter.exitRequested.store(true);
        });
    }
    // The abort went out before the final status was published.
    EXPECT_EQ(reporter.current.load(), PROGRAMSTATUS_ERROR_FAILURE);
    EXPECT_EQ(rig.sim->aborts(), 1u);
    EXPECT_LT(rig.sim->packetsStored(), 2048u);
    EXPECT_EQ(rig.device->GetLinkState(), LINK_ABORTED);
    EXPECT_TRUE(logger.contains("CNProgramEEPROM: cancelled, programming aborted."));

    ASSERT_TRUE(rig.Open()); // the rescan after the job
    const Bytes small = PaddedImage(3000, 5);
    RecordingReporter again;
    {
        Worker worker(rig.Job(small, 3000, FAMILY_DUMA), again);
        Watch(worker, again);
    }
    EXPECT_EQ(again.current.load(), PROGRAMSTATUS_BUSY);
    EXPECT_EQ(rig.sim->Prom(1, 3072), Bytes(small.begin(), small.begin() + 3072));
}
