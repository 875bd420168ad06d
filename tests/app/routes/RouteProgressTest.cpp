// The routes' view of a running job as plain values, without a window: a
// reading of the job and the job's own memory go in, what the row shows and
// how the job ends come out. What a route remembers of a hand-over belongs
// to its job, so the next job starts without it.
#include "app/routes/DeviceUpdater.h"
#include "device/RookAdapter.h"
#include "tests/app/routes/ProgrammingTestSupport.h"
#include "tests/common/CapturingLogger.h"

#include <gtest/gtest.h>

using namespace tarn::test;
using tarn::app::JobShow;

namespace
{

JobReading handedOver(uint32_t now)
{
    JobReading r;
    r.finished = true;
    r.status = PROGRAMSTATUS_BUSY;
    r.now = now;
    return r;
}

} // namespace

TEST(RouteProgress, AStalledHandOverEndsItsJobAndTheNextJobWatchesAfresh)
{
    CapturingLogger log;
    TunnelRig rig(tarn::sim::SimSysExDevice::Duma());
    ASSERT_TRUE(rig.Open());
    const Bytes padded = PaddedImage(1024);
    ProgrammingJob job = rig.Job(padded, 1024, 49);
    job.handOverTimeoutMs = 3000;
    const auto& route = tarn::app::updaterFor(job.kind, job.familyId);
    tarn::app::ShownMemory shown;

    // The device never changes its phase, error or progress.
    JobMemory first;
    EXPECT_FALSE(route.progress(job, handedOver(10000), first, shown).end.has_value());
    EXPECT_FALSE(route.progress(job, handedOver(12999), first, shown).end.has_value());
    const JobShow stalled = route.progress(job, handedOver(13000), first, shown);
    ASSERT_TRUE(stalled.end.has_value());
    EXPECT_EQ(stalled.end->endText, "Error");
    EXPECT_EQ(stalled.end->logBefore,
              (std::vector<juce::String>{"UpdateCNStatus: Error Updating Firmware.", "Firmware Update Complete."}));
    EXPECT_EQ(log.count("UpdateCNStatus: No change from the device for 3 seconds."), 1);

    // The next job on the same device starts its own watch.
    JobMemory second;
    EXPECT_FALSE(route.progress(job, handedOver(13016), second, shown).end.has_value());
    EXPECT_FALSE(route.progress(job, handedOver(16015), second, shown).end.has_value());
    EXPECT_TRUE(route.progress(job, handedOver(16016), second, shown).end.has_value());
}

TEST(RouteProgress, TheRooksStaleFinishedPhaseCountsOnlyAfterItsOwnJobSawAnother)
{
    tarn::sim::SimDriver driver;
    auto& adapter = driver.AddAdapter(0x61);
    CMixerAPI mixer{driver};
    ASSERT_EQ(mixer.Open(), 0);
    const RookAdapter rook{&mixer, 0};
    ProgrammingJob job;
    job.kind = 0;
    job.familyId = 97;
    job.modelId = 0x61;
    job.rookAdapter = &rook;
    job.handOverTimeoutMs = 600000;
    const auto& route = tarn::app::updaterFor(job.kind, job.familyId);
    tarn::app::ShownMemory shown;

    // The first job sees the card work, then finish.
    JobMemory first;
    adapter.registers[{13, 56}] = 4;
    EXPECT_EQ(route.progress(job, handedOver(1000), first, shown).buttonText, juce::String("Programming..."));
    adapter.registers[{13, 56}] = 6;
    const JobShow done = route.progress(job, handedOver(1016), first, shown);
    ASSERT_TRUE(done.end.has_value());
    EXPECT_EQ(done.end->endText, "Complete");

    // The next job finds the phase the first one left: not its end.
    JobMemory second;
    for (uint32_t t = 2000; t < 2200; t += 16)
        EXPECT_FALSE(route.progress(job, handedOver(t), second, shown).end.has_value()) << t;
    adapter.registers[{13, 56}] = 1;
    EXPECT_EQ(route.progress(job, handedOver(2200), second, shown).buttonText, juce::String("Downloading..."));
    adapter.registers[{13, 56}] = 6;
    EXPECT_TRUE(route.progress(job, handedOver(2216), second, shown).end.has_value());
}
