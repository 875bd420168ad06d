// The timer's job handling against real workers that end while it ticks.
// A worker publishes its final status and then its finished flag; a tick
// that read them the other way round would take a job that ends between its
// two reads as finished with the step it showed before: a completed card or
// SysEx device would end "Error", a Rook would get the abort command. Short
// jobs of each family, each on a thread of its own, race ticks in a tight
// loop, and every one of them must end "Complete".
#include "app/model/AppModel.h"
#include "app/programming/JobMonitor.h"
#include "app/routes/ProgrammingThread.h"
#include "app/rows/DeviceRow.h"
#include "device/DeviceIdentity.h"
#include "tests/common/ScriptedPrompter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

namespace
{

using Clock = std::chrono::steady_clock;

// Shows one running step, works for a moment of its own length, and ends
// with its completion.
class RacingWorker final : public ProgrammingThread
{
public:
    RacingWorker(const DeviceRow& row, uint8_t runningStatus, uint32_t workSpins)
        : ProgrammingThread(tarn::app::AppModel::programmingJob(row)), running(runningStatus), spins(workSpins)
    {
        startThread();
    }
    // The framework's wait sleeps in steps of milliseconds; the thread is a
    // few instructions from its exit here, so yielding keeps thousands of
    // jobs within seconds.
    ~RacingWorker() override
    {
        while (isThreadRunning())
            std::this_thread::yield();
        waitForThreadToExit(-1);
    }

private:
    uint8_t runJob() override
    {
        setStatus(running);
        setProgress(50);
        // Busy for a while without a sleep, which would align the ends with the ticks.
        std::atomic<uint32_t> work{0};
        while (work.fetch_add(1, std::memory_order_relaxed) < spins)
        {
        }
        return PROGRAMSTATUS_COMPLETE;
    }

    const uint8_t running;
    const uint32_t spins;
};

struct Family
{
    const char* what;
    uint8_t kind;
    uint8_t familyId;
    uint8_t runningStatus; // the step a job shows while it runs

    int jobs = 0;
    int misread = 0; // ended with another text than "Complete"
    int stuck = 0;   // never ended by the ticks
};

// One job of the family: started, then ticked in a tight loop until the
// monitor has ended it and deleted its worker.
void raceOneJob(Family& f, tarn::app::JobMonitor& monitor, uint32_t spins)
{
    DeviceRow row;
    row.kind = f.kind;
    row.familyId = f.familyId;
    row.shown.buttonText = "Update";

    monitor.follow(row);
    std::unique_ptr<ProgrammingThread> worker = std::make_unique<RacingWorker>(row, f.runningStatus, spins);
    const auto giveUp = Clock::now() + std::chrono::seconds(10);
    while (worker != nullptr && Clock::now() < giveUp)
    {
        // Until the job runs, its thread may need this core.
        if (const JobReading r = worker->read(); !r.finished && r.status == PROGRAMSTATUS_IDLE)
            std::this_thread::yield();
        monitor.tick(worker);
    }
    ++f.jobs;
    if (worker != nullptr)
    {
        ++f.stuck;
        worker.reset();
    }
    else if (row.shown.buttonText != "Complete")
        ++f.misread;
}

} // namespace

TEST(JobMonitorRace, AJobThatEndsBetweenTwoReadsOfATickIsTakenWithItsFinalStatus)
{
    tarn::test::ScriptedPrompter boxes; // a misread card's end shows a box
    Family families[] = {
        {"PCI Express card", DeviceRow::kindPciExpress, 20, PROGRAMSTATUS_BUSY},
        {"SysEx device on the driver's MIDI", 1, FAMILY_CANTOR16, PROGRAMSTATUS_VERIFYING},
        {"Rook", DeviceRow::kindPciExpress, 97, PROGRAMSTATUS_DOWNLOADING},
    };
    // Up to 3000 jobs of each family, in turn, within a few seconds; a
    // loaded machine runs fewer, but never too few to race.
    constexpr int kJobsPerFamily = 3000;
    constexpr int kAtLeastPerFamily = 300;
    const auto budget = std::chrono::seconds(8);

    tarn::SystemClock time;
    tarn::app::JobMonitor monitor{boxes, time}; // kept across jobs, as the main component keeps it
    std::mt19937 random(20261216);
    std::uniform_int_distribution<uint32_t> work(0, 4000);
    const auto started = Clock::now();
    for (int j = 0; j < kJobsPerFamily && (Clock::now() - started < budget || j < kAtLeastPerFamily); ++j)
        for (Family& f : families)
            raceOneJob(f, monitor, work(random));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();

    for (const Family& f : families)
    {
        SCOPED_TRACE(f.what);
        std::printf("%s: %d jobs, %d misread (all families: %lld ms)\n", f.what, f.jobs, f.misread,
                    static_cast<long long>(ms));
        EXPECT_EQ(f.stuck, 0);
        EXPECT_EQ(f.misread, 0) << "of " << f.jobs << " jobs";
    }
}
