/*
 * Tests the timed parts of the application: the rescan schedule, the servicing of remote rows'
 * devices, and how a JobMonitor follows a programming job for remote, hand-over, Rook and PCI
 * Express rows until it ends. JobRig holds a DeviceRow, a JobMonitor built on its prompter and
 * clock, and the owning worker pointer. start() makes a ScriptedWorker from the row's job and has
 * the monitor follow the row; tick() moves the clock 16 ms and then ticks the monitor, which
 * clears the worker pointer once it acts on an end. ScriptedWorker never runs its thread, so the
 * statuses it is given change exactly between ticks; ClockedWorker runs a real thread to show that
 * an end is acted on only after that thread finished. HandOverRig and RookRig add a simulated
 * device or driver adapter whose registers the monitor reads after a worker ends with
 * PROGRAMSTATUS_BUSY.
 */
#include "app/model/AppModel.h"
#include "app/programming/JobMonitor.h"
#include "app/routes/ProgrammingThread.h"
#include "base/Clock.h"
#include "base/Settings.h"
#include "device/MixerAPI.h"
#include "platform/driver/DriverUserClient.h"
#include "sim/SimDriver.h"
#include "tests/app/programming/ProgrammingStartSupport.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/ScriptedPrompter.h"
#include "tests/device/DeviceTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using tarn::app::JobMonitor;
using tarn::app::ScanSchedule;
using tarn::test::CapturingLogger;
using tarn::test::ScriptedPrompter;
using tarn::test::RecordingQuit;

namespace
{

// A worker whose steps the test sets by hand; its thread is never started,
// so the statuses change exactly between ticks.
class ScriptedWorker final : public ProgrammingThread
{
public:
    using ProgrammingThread::ProgrammingThread;
    // Sets status and progress together, so the next tick sees both; progress falls back to 0 when
    // only a status is given.
    void step(uint8_t status, uint8_t progress = 0)
    {
        setStatus(status);
        setProgress(progress);
    }
    // A PCI Express card's state and progress as the job read them.
    void cardState(uint8_t state)
    {
        // setCardState takes the state and progress as a pair, so the half not being changed is
        // taken from the remembered field.
        shownState = state;
        setCardState(shownState, shownProgress);
    }
    void cardProgress(uint8_t progress)
    {
        shownProgress = progress;
        setCardState(shownState, shownProgress);
    }
    // Publishes the worker's end; in these tests the monitor acts on it at the very next tick,
    // since this worker has no running thread to wait for.
    void end(uint8_t status) { publishEnd(status); }
    // Records that the job itself already aborted the device;
    // RookJobThatAbortedItselfIsNotAbortedAgain shows that the monitor then writes no abort
    // command.
    void abortedTheDevice() { markDeviceAborted(); }

private:
    // Only reachable if the thread were started, which no test here does for this worker.
    uint8_t runJob() override { return PROGRAMSTATUS_ERROR_FAILURE; }
    // Both start at 0, so a worker that never sets a card state reports state 0 with progress 0.
    uint8_t shownState = 0;
    uint8_t shownProgress = 0;
};

// One row with its button and bar, the monitor, and the sinks.
struct JobRig
{
    // clock: the monitor's, on which each tick lets 16 ms pass; unset, the
    // process's as installed now.
    explicit JobRig(uint8_t kind, uint8_t family = 49, tarn::Clock* clock = nullptr)
        : time(clock != nullptr ? *clock : tarn::clock()), monitor(boxes, time)
    {
        // The row starts as a ready row, with an enabled button and a visible bar, so that tests
        // can see the monitor turn both off at the end.
        row.kind = kind;
        row.familyId = family;
        row.shown.buttonText = "Update";
        row.shown.buttonEnabled = true;
        row.shown.progressVisible = true;
    }

    ScriptedWorker& start()
    {
        // The flag is copied into the job here, so rig.automatic has to be set before start() for
        // it to take effect.
        ProgrammingJob job = tarn::app::AppModel::programmingJob(row);
        job.automatic = automatic;
        auto w = std::make_unique<ScriptedWorker>(std::move(job));
        // current aliases the object that worker owns; once a tick ends the job and clears worker,
        // the reference returned by start() must no longer be used.
        current = w.get();
        // Called on every start, so a second job on the same rig is followed again on the same
        // monitor, keeping whatever the monitor remembers between jobs.
        monitor.follow(row);
        worker = std::move(w);
        return *current;
    }
    void tick(int times = 1)
    {
        for (int i = 0; i < times; ++i)
        {
            // Each pass moves the clock 16 ms before the monitor looks, so tick(n) moves it 16n
            // ms; for example, tick(50) is 800 ms, well under a 3000 ms hand-over time-out.
            time.sleepMs(16);
            monitor.tick(worker);
        }
    }
    juce::String text() const { return row.shown.buttonText; }

    CapturingLogger log;
    ScriptedPrompter boxes;
    RecordingQuit quit;
    DeviceRow row;
    bool automatic = false; // the job is an unattended run's
    // Refers either to the clock that was passed in or to the process's clock; whichever it is has
    // to outlive the rig.
    tarn::Clock& time;
    // Declared after boxes and time, which the constructor hands to it; members are built in
    // declaration order, so moving this field above them would pass it objects not yet built.
    JobMonitor monitor;
    // Passed to monitor.tick, which resets it to null when it ends the job; tests check for null
    // to tell whether an end was acted on.
    std::unique_ptr<ProgrammingThread> worker;
    ScriptedWorker* current = nullptr;
};

// A manual clock starting at 1000 ms, so that time moves only when a rig ticks or a test advances
// it.
struct ManualTime
{
    tarn::ManualClock clock{1000};
};

} // namespace

//==============================================================================
TEST(TimerScans, FirstTickThenEvery15001MsWhileNoRow)
{
    struct Case
    {
        const char* what;
        uint32_t firstTickAt;
        int scansOnFirstTick;
    };
    // lastRescan starts at 0, so at 15001 the gap is already above 15000, and the interval asks
    // for a second scan, after one weft check, beside the first tick's scan; at exactly 15000 the
    // gap is not above the limit.
    const Case cases[] = {
        {"counter below 15000: one scan", 1000, 1},
        {"counter at 15000: one scan", 15000, 1},
        // The schedule asks twice; the model starts one, the second asking
        // while the first scan runs (AppModelTest.TheFirstTickStartsOneScan...).
        {"counter above 15000: two scan requests in the first tick", 15001, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ScanSchedule schedule;
        uint32_t lastRescan = 0;
        int scans = 0, weftChecks = 0;
        bool rows = false;
        std::vector<std::string> order;
        // The predicate answers whether scanning is wanted, which holds only while no row is
        // listed; the second callback is the weft check and the third is the scan, each one
        // counted and put in order.
        auto tick = [&](uint32_t now) {
            schedule.tick(
                now, lastRescan, [&] { return !rows; },
                [&] {
                    ++weftChecks;
                    order.push_back("weft");
                },
                [&] {
                    ++scans;
                    order.push_back("scan");
                });
        };
        tick(c.firstTickAt);
        EXPECT_EQ(scans, c.scansOnFirstTick);
        // Every scan beyond the first tick's own scan comes with exactly one weft check.
        EXPECT_EQ(weftChecks, c.scansOnFirstTick - 1);

        // Later times are measured from the value the first tick left, whichever case ran.
        const uint32_t base = lastRescan;
        scans = weftChecks = 0;
        order.clear();
        tick(base + 16);
        // Neither 16 nor 15000 ms after base scans: the gap has to be above 15000.
        tick(base + 15000);
        EXPECT_EQ(scans, 0);
        tick(base + 15001);
        EXPECT_EQ(scans, 1);
        // A rescan runs its weft check before the scan itself.
        EXPECT_EQ(order, (std::vector<std::string>{"weft", "scan"}));
        // 30001 is exactly 15000 after the rescan at base+15001, so it does not scan; 30002 is the
        // first time past that.
        tick(base + 30001);
        EXPECT_EQ(scans, 1);
        tick(base + 30002);
        EXPECT_EQ(scans, 2);

        // Once a row is listed the test still moves the time, but nothing scans.
        rows = true;
        tick(base + 60000);
        tick(base + 90000);
        EXPECT_EQ(scans, 2);
        // Even with no scan, each tick still moves lastRescan on to its time, here to base+90000.
        EXPECT_EQ(lastRescan, base + 90000);
    }
}

TEST(TimerScans, RescanTestWrapsWithTheCounter)
{
    ScanSchedule schedule;
    // Starts close to the top of the 32-bit range, so that the next interval falls past the wrap.
    uint32_t lastRescan = 0xFFFFF000u;
    int scans = 0;
    auto tick = [&](uint32_t now) { schedule.tick(now, lastRescan, [] { return true; }, [] {}, [&] { ++scans; }); };
    tick(0xFFFFF010u); // the first scan only
    EXPECT_EQ(scans, 1);
    // The sum wraps to a small value, yet the unsigned difference from 0xFFFFF000 is still 15001,
    // above the 15000 limit, so a rescan runs.
    tick(0xFFFFF000u + 15001u); // past the wrap of the 32-bit counter
    EXPECT_EQ(scans, 2);
}

TEST(TimerServicing, OnlyRemoteRowsDevicesAreServiced)
{
    tarn::test::DeviceRig hal(tarn::sim::SimSysExDevice::Duma(), INTERFACE_TYPE_HAL);
    ASSERT_TRUE(hal.Open());
    std::vector<std::unique_ptr<DeviceRow>> rows;
    // Kinds 0, 1 and 5; the kind 0 row has no device, and the other two share the one HAL device.
    for (uint8_t kind : {uint8_t(0), uint8_t(1), uint8_t(5)})
    {
        auto r = std::make_unique<DeviceRow>();
        r->kind = kind;
        r->device = kind == 0 ? nullptr : &hal.device;
        rows.push_back(std::move(r));
    }
    // A reply waiting on the connection reaches the image only when serviced.
    hal.Script(tarn::test::Reply(56, {4, 0, 42}));
    // With both device rows at kind 5, neither is serviced, so the scripted reply stays unread and
    // register 58 keeps its 0.
    rows[1]->kind = 5;
    tarn::app::serviceRemoteDevices(rows);
    EXPECT_EQ(hal.device.m_Registers[58], 0);
    // As kind 1 the row is serviced, and the reply's values land in registers 56 and 58.
    rows[1]->kind = 1;
    tarn::app::serviceRemoteDevices(rows);
    EXPECT_EQ(hal.device.m_Registers[56], 4);
    EXPECT_EQ(hal.device.m_Registers[58], 42);
}

//==============================================================================
TEST(TimerJob, RemoteJobShowsEachPhaseOnceAndFollowsTheProgress)
{
    ManualTime time;
    JobRig rig(2, 49, &time.clock);
    ScriptedWorker& w = rig.start();

    // Idle while the monitor's last phase is still its starting 0 changes neither the log nor the
    // button.
    w.step(PROGRAMSTATUS_IDLE);
    rig.tick(3);
    EXPECT_EQ(rig.log.count("Waiting..."), 0) << "the last phase already is 0";
    EXPECT_EQ(rig.text(), "Update");

    w.step(PROGRAMSTATUS_ERASING, 10);
    rig.tick(3);
    EXPECT_EQ(rig.text(), "Erasing...");
    // Progress is shown as a fraction of 100: 10 becomes 0.10.
    EXPECT_DOUBLE_EQ(rig.row.progress, 0.10);
    w.step(PROGRAMSTATUS_ERASING, 60);
    rig.tick(2);
    EXPECT_DOUBLE_EQ(rig.row.progress, 0.60);
    w.step(PROGRAMSTATUS_DOWNLOADING, 30);
    rig.tick(3);
    EXPECT_EQ(rig.text(), "Downloading...");
    EXPECT_DOUBLE_EQ(rig.row.progress, 0.30);
    w.step(PROGRAMSTATUS_VERIFYING, 90);
    rig.tick(3);
    EXPECT_EQ(rig.text(), "Verify...");
    EXPECT_DOUBLE_EQ(rig.row.progress, 0.90);

    // Each phase is logged once, although several ticks saw it.
    for (const char* t : {"Erasing...", "Downloading...", "Verify..."})
        EXPECT_EQ(rig.log.count(t), 1) << t;
    ASSERT_NE(rig.worker, nullptr);

    // The tick after the end frees the worker, shows Complete, turns off the button and the bar,
    // counts one ended job and logs the completion; no quit is asked for, because the job is not
    // automatic.
    w.end(PROGRAMSTATUS_COMPLETE);
    rig.tick();
    EXPECT_EQ(rig.worker, nullptr);
    EXPECT_EQ(rig.text(), "Complete");
    EXPECT_FALSE(rig.row.shown.buttonEnabled);
    EXPECT_FALSE(rig.row.shown.progressVisible);
    EXPECT_EQ(rig.row.jobEnded, 1);
    EXPECT_EQ(rig.log.count("Firmware Update Complete."), 1);
    EXPECT_TRUE(rig.quit.codes.empty());

    // The next job starts from phase 6, so its waiting is shown.
    rig.row.jobEnded = 0;
    // Resets by hand the two row fields that the first end changed, so that the second job's
    // checks start from a ready row.
    rig.row.shown.buttonEnabled = true;
    ScriptedWorker& second = rig.start();
    second.step(PROGRAMSTATUS_IDLE);
    rig.tick(3);
    EXPECT_EQ(rig.text(), "Waiting...");
    EXPECT_EQ(rig.log.count("Waiting..."), 1);
}

TEST(TimerJob, RemoteEndsActOnlyOnceTheWorkerFinished)
{
    struct Case
    {
        uint8_t status;
        const char* endText;
    };
    const Case cases[] = {
        {PROGRAMSTATUS_COMPLETE, "Complete"},
        {PROGRAMSTATUS_ERROR_FAILURE, "Error"},
        // Ends the worker can reach that the display has no end for: a
        // verify time-out, a restart, or nothing programmed at all.
        {PROGRAMSTATUS_ERROR_TIMEOUT, "Error"},
        {PROGRAMSTATUS_ERROR_RESTART, "Error"},
        {PROGRAMSTATUS_IDLE, "Error"},
        {PROGRAMSTATUS_VERIFYING, "Error"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.status);
        ManualTime time;
        JobRig rig(3, 49, &time.clock);
        ScriptedWorker& w = rig.start();
        // One tick shows Downloading, the text that a status alone must not replace.
        w.step(PROGRAMSTATUS_DOWNLOADING, 50);
        rig.tick();
        // The status alone, while the worker still runs, is not an end.
        if (c.status != PROGRAMSTATUS_IDLE && c.status != PROGRAMSTATUS_VERIFYING)
        {
            w.step(c.status);
            rig.tick(5);
            ASSERT_NE(rig.worker, nullptr);
            EXPECT_EQ(rig.text(), "Downloading...");
        }
        w.end(c.status);
        rig.tick();
        EXPECT_EQ(rig.worker, nullptr);
        EXPECT_EQ(rig.text(), juce::String(c.endText));
        EXPECT_EQ(rig.log.count("UpdateCNStatus: Error Updating Firmware."),
                  juce::String(c.endText) == "Error" ? 1 : 0);
        // The completion line is logged on every end, including those that show Error.
        EXPECT_EQ(rig.log.count("Firmware Update Complete."), 1);
    }
}

//==============================================================================
// A device that goes on with the update on its own after the hand-over.
struct HandOverRig
{
    // A device on the weft interface already in the programming link state; the worker ends with
    // BUSY, handing the update over for the monitor to follow through the device's registers.
    HandOverRig() : device(tarn::sim::SimSysExDevice::Duma(), INTERFACE_TYPE_WEFT)
    {
        EXPECT_TRUE(device.Open());
        device.device.SetLinkState(LINK_DEVICE_PROGRAMMING);
        job.row.device = &device.device;
        job.start().end(PROGRAMSTATUS_BUSY);
    }
    // Ticks until the job ends or the time passes; the time it took.
    uint32_t runFor(uint32_t ms)
    {
        // Uses the device's clock, which the job rig was also given, so each job.tick moves this
        // loop on 16 ms; the result can pass ms by up to one tick.
        const uint32_t start = device.clock.nowMs();
        while (job.worker != nullptr && device.clock.nowMs() - start < ms)
            job.tick();
        return device.clock.nowMs() - start;
    }

    // Declared before job, since job's initializer takes the address of this rig's clock.
    tarn::test::DeviceRig device;
    JobRig job{3, 49, &device.clock};
};

TEST(TimerJob, HandOverFollowsRegister56ToComplete)
{
    HandOverRig rig;
    // Register 56 runs through 2, 4, 5 and 6, 300 ms apart, and is shown as Erasing, Programming,
    // Verify and finally Complete.
    rig.device.sim.BeginSelfUpdate({{0, 2, 0, 0}, {300, 2, 0, 40}, {600, 4, 0, 10}, {900, 4, 0, 70},
                                    {1200, 5, 0, 50}, {1500, 6, 0, 100}});
    rig.runFor(5000);
    EXPECT_EQ(rig.job.worker, nullptr);
    EXPECT_EQ(rig.job.text(), "Complete");
    for (const char* t : {"Erasing...", "Programming...", "Verify..."})
        EXPECT_EQ(rig.job.log.count(t), 1) << t;
    EXPECT_EQ(rig.job.log.count("UpdateCNStatus: Error Updating Firmware."), 0);
    EXPECT_EQ(rig.job.log.count("Firmware Update Complete."), 1);
    // The monitor read the device's registers during the hand-over.
    EXPECT_FALSE(rig.device.sim.readRequests().empty());
}

TEST(TimerJob, HandOverEndsAsErrorWhenRegister57IsSet)
{
    HandOverRig rig;
    // The last entry keeps phase 4 but sets the field that the test's name ties to register 57,
    // which ends the job as an error.
    rig.device.sim.BeginSelfUpdate({{0, 2, 0, 0}, {300, 4, 0, 20}, {600, 4, 3, 20}});
    rig.runFor(5000);
    EXPECT_EQ(rig.job.worker, nullptr);
    EXPECT_EQ(rig.job.text(), "Error");
    EXPECT_EQ(rig.job.log.count("Programming..."), 1);
    EXPECT_EQ(rig.job.log.count("UpdateCNStatus: Error Updating Firmware."), 1);
}

TEST(TimerJob, StalledHandOverEndsAsErrorAfterTheTimeOut)
{
    EXPECT_EQ(optionHandOverTimeoutMs, 600000u) << "ten minutes by default";
    {
        // The shorter time-out lasts for this block only; the check after the block shows the
        // default back again.
        tarn::ScopedSettings shorter{{.handOverTimeoutMs = 3000}};
        HandOverRig rig;
        // The change at 500 ms restarts the 3000 ms wait, so at 3200 ms only 2700 ms have passed
        // without a change, and the time-out falls near 3500 ms, within the next 1000 ms.
        rig.device.sim.BeginSelfUpdate({{0, 2, 0, 0}, {500, 4, 0, 30}});
        rig.runFor(3200);
        ASSERT_NE(rig.job.worker, nullptr) << "changes restart the wait";
        const uint32_t took = rig.runFor(5000);
        EXPECT_EQ(rig.job.worker, nullptr);
        EXPECT_LT(took, 1000u);
        EXPECT_EQ(rig.job.text(), "Error");
        EXPECT_EQ(rig.job.log.count("UpdateCNStatus: No change from the device for 3 seconds."), 1);
        EXPECT_EQ(rig.job.log.count("UpdateCNStatus: Error Updating Firmware."), 1);
    }
    EXPECT_EQ(optionHandOverTimeoutMs, 600000u);
}

// The monitor times a job on the clock it was made with (the services'),
// not on the process's: here the process keeps the real clock, and only
// the monitor's moves.
TEST(TimerJob, AStalledHandOverIsTimedOnTheMonitorsOwnClock)
{
    tarn::ScopedSettings shorter{{.handOverTimeoutMs = 3000}};
    tarn::ManualClock monitorTime{1000};
    tarn::test::DeviceRig device(tarn::sim::SimSysExDevice::Duma(), INTERFACE_TYPE_WEFT);
    ASSERT_TRUE(device.Open());
    device.device.SetLinkState(LINK_DEVICE_PROGRAMMING);
    device.sim.BeginSelfUpdate({{0, 2, 0, 0}}); // and no change after
    // The rig ticks the monitor on monitorTime, while the device keeps its own clock.
    JobRig job(3, 49, &monitorTime);
    job.row.device = &device.device;
    job.start().end(PROGRAMSTATUS_BUSY);
    // Each pass moves the monitor's clock 1000 ms and ticks it once, so the 3000 ms time-out is
    // reached well within the ten passes.
    for (int i = 0; i < 10 && job.worker != nullptr; ++i)
    {
        monitorTime.advance(1000);
        job.monitor.tick(job.worker);
    }
    EXPECT_EQ(job.worker, nullptr);
    EXPECT_EQ(job.text(), "Error");
    EXPECT_EQ(job.log.count("UpdateCNStatus: No change from the device for 3 seconds."), 1);
}

//==============================================================================
struct RookRig
{
    RookRig()
    {
        auto& a = driver.AddAdapter(0x61);
        // Register 56 of the adapter, the phase, starts at 0, so no stale finished phase is
        // present unless a test sets one.
        a.registers[{13, 56}] = 0;
        EXPECT_EQ(mixer.Open(), 0);
        // The row's Rook adapter is index 0 on the opened mixer.
        job.row.rookAdapter = std::make_unique<RookAdapter>(RookAdapter{&mixer, 0});
    }
    tarn::sim::SimDriver::Adapter& adapter() { return driver.adapter(0); }
    // Collects the values written to register {158, 0}; the tests expect 0x0B000000 after a
    // failure and 0x0E000000 after completion.
    std::vector<uint32_t> endCommands()
    {
        std::vector<uint32_t> out;
        for (const auto& [key, value] : adapter().registerWrites)
            if (key == tarn::sim::SimDriver::RegisterKey{158, 0})
                out.push_back(value);
        return out;
    }

    // Declared in the order they depend on one another: the driver uses the clock, the mixer uses
    // the driver, and the job uses the clock.
    ManualTime time;
    tarn::sim::SimDriver driver{time.clock};
    CMixerAPI mixer{driver};
    JobRig job{0, 97, &time.clock};
};

TEST(TimerJob, RookHandOverReadsItsAdapterRegisters)
{
    RookRig rig;
    ScriptedWorker& w = rig.job.start();
    w.step(PROGRAMSTATUS_DOWNLOADING, 40);
    rig.job.tick();
    EXPECT_EQ(rig.job.text(), "Downloading...");
    EXPECT_DOUBLE_EQ(rig.job.row.progress, 0.40);

    w.end(PROGRAMSTATUS_BUSY);
    rig.adapter().registers[{13, 56}] = 4;
    // 0x1234 has the low byte 0x34, that is 52, so the bar shows 0.52.
    rig.adapter().registers[{13, 58}] = 0x1234; // only the low byte counts
    rig.job.tick();
    EXPECT_EQ(rig.job.text(), "Programming...");
    EXPECT_DOUBLE_EQ(rig.job.row.progress, 0.52);

    // A failed progress read gives 255, shown as a full bar.
    rig.adapter().failingReads.insert({13, 58});
    rig.job.tick();
    EXPECT_DOUBLE_EQ(rig.job.row.progress, 1.0);
    rig.adapter().failingReads.clear();

    rig.adapter().registers[{13, 56}] = 6;
    rig.job.tick();
    EXPECT_EQ(rig.job.worker, nullptr);
    EXPECT_EQ(rig.job.text(), "Complete");
    // A hand-over that completes through the registers writes no end command.
    EXPECT_TRUE(rig.endCommands().empty());
}

TEST(TimerJob, RookEndIsActedOnOnlyAfterItsWorkerHasFinished)
{
    // Every end a Rook worker can publish, and the hand-over: while the
    // worker still runs, its status alone is no end: no end command goes to
    // the adapter, no hand-over read ends it and the worker is not deleted.
    for (const uint8_t status : {PROGRAMSTATUS_COMPLETE, PROGRAMSTATUS_ERROR_FAILURE, PROGRAMSTATUS_ERROR_TIMEOUT,
                                 PROGRAMSTATUS_ERROR_RESTART, PROGRAMSTATUS_BUSY})
    {
        SCOPED_TRACE(static_cast<int>(status));
        RookRig rig;
        // Set before the job starts, so that a premature hand-over read would end the job at once
        // as complete.
        rig.adapter().registers[{13, 56}] = 6; // a hand-over read would end the job as complete
        ScriptedWorker& w = rig.job.start();
        w.step(PROGRAMSTATUS_DOWNLOADING, 40);
        rig.job.tick();
        EXPECT_EQ(rig.job.text(), "Downloading...");

        // The end status, with full progress, while the worker is still running.
        w.step(status, 100);
        rig.job.tick(5);
        ASSERT_NE(rig.job.worker, nullptr);
        EXPECT_EQ(rig.job.text(), "Downloading...");
        EXPECT_TRUE(rig.endCommands().empty());

        w.end(status);
        rig.job.tick();
        // With a hand-over the 6 set before it is stale, so the card has to show phase 4 and then
        // 6 again before the job ends.
        if (status == PROGRAMSTATUS_BUSY)
        {
            // The finished phase was there before the hand-over: a stale
            // "done" ends nothing until the card shows another phase.
            ASSERT_NE(rig.job.worker, nullptr);
            rig.adapter().registers[{13, 56}] = 4;
            rig.job.tick();
            rig.adapter().registers[{13, 56}] = 6;
            rig.job.tick();
        }
        EXPECT_EQ(rig.job.worker, nullptr);
        EXPECT_NE(rig.job.text(), "Downloading...");
    }
}

TEST(TimerJob, RookFailuresAndEnds)
{
    struct Case
    {
        const char* what;
        uint8_t endStatus;
        std::function<void(RookRig&)> setup;
        const char* endText;
        std::vector<uint32_t> commands;
    };
    const Case cases[] = {
        {"error register read fails", PROGRAMSTATUS_BUSY,
         [](RookRig& r) { r.adapter().failingReads.insert({13, 57}); }, "Error", {}},
        {"error register low byte set", PROGRAMSTATUS_BUSY,
         [](RookRig& r) { r.adapter().registers[{13, 57}] = 0x100 | 2; }, "Error", {}},
        {"error register only high bits", PROGRAMSTATUS_BUSY,
         [](RookRig& r) {
             // Only the high bits of the error register are set, so they are ignored and phase 5
             // keeps the job going as Verify.
             r.adapter().registers[{13, 57}] = 0x100;
             r.adapter().registers[{13, 56}] = 5;
         },
         "Verify...", {}},
        {"adapter without connection", PROGRAMSTATUS_BUSY,
         [](RookRig& r) { r.job.row.rookAdapter->adapterIndex = 5; }, "Error", {}},
        {"failure", PROGRAMSTATUS_ERROR_FAILURE, [](RookRig&) {}, "Error", {0x0B000000u}},
        {"complete", PROGRAMSTATUS_COMPLETE, [](RookRig&) {}, "Complete", {0x0E000000u}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        RookRig rig;
        c.setup(rig);
        rig.job.start().end(c.endStatus);
        rig.job.tick();
        // Only the Complete and Error texts end the job; the Verify case expects the worker to
        // still be there.
        const bool ends = juce::String(c.endText) == "Complete" || juce::String(c.endText) == "Error";
        EXPECT_EQ(rig.job.worker == nullptr, ends);
        EXPECT_EQ(rig.job.text(), juce::String(c.endText));
        EXPECT_EQ(rig.endCommands(), c.commands);
        EXPECT_EQ(rig.job.log.count("UpdateRookStatus: Error Updating Firmware."),
                  juce::String(c.endText) == "Error" ? 1 : 0);
    }
}

TEST(TimerJob, RookJobThatAbortedItselfIsNotAbortedAgain)
{
    for (const bool abortedByJob : {true, false})
    {
        SCOPED_TRACE(abortedByJob ? "the job sent command 11" : "a failure without an abort");
        RookRig rig;
        ScriptedWorker& w = rig.job.start();
        if (abortedByJob)
            w.abortedTheDevice();
        w.end(PROGRAMSTATUS_ERROR_FAILURE);
        rig.job.tick();
        EXPECT_EQ(rig.job.worker, nullptr);
        EXPECT_EQ(rig.job.text(), "Error");
        // 0x0B000000 is the command 11 named in the trace, written only when the job did not
        // already send it.
        EXPECT_EQ(rig.endCommands(), abortedByJob ? std::vector<uint32_t>{} : std::vector<uint32_t>{0x0B000000u});
    }
}

TEST(TimerJob, RookFinishedPhaseLeftFromBeforeCountsOnlyAfterAnotherPhase)
{
    tarn::ScopedSettings shorter{{.handOverTimeoutMs = 3000}};
    {
        // The card starts on the new image after a while.
        RookRig rig;
        rig.adapter().registers[{13, 56}] = 6;
        rig.adapter().registers[{13, 58}] = 100;
        rig.job.start().end(PROGRAMSTATUS_BUSY);
        // 50 ticks are 800 ms, well inside the 3000 ms time-out, yet a stale phase 6 still does
        // not end the job.
        rig.job.tick(50);
        ASSERT_NE(rig.job.worker, nullptr) << "a stale finished phase is not the end";
        EXPECT_EQ(rig.job.log.count("Firmware Update Complete."), 0);

        rig.adapter().registers[{13, 56}] = 4;
        rig.adapter().registers[{13, 58}] = 10;
        rig.job.tick();
        EXPECT_EQ(rig.job.text(), "Programming...");
        rig.adapter().registers[{13, 56}] = 6;
        rig.job.tick();
        EXPECT_EQ(rig.job.worker, nullptr);
        EXPECT_EQ(rig.job.text(), "Complete");
    }
    {
        // A failed phase read is no other phase; the card never starts.
        RookRig rig;
        rig.adapter().registers[{13, 56}] = 6;
        rig.job.start().end(PROGRAMSTATUS_BUSY);
        // Phase reads fail for three ticks, and then 6 reads again; no other phase was ever seen,
        // so the job waits until the time-out.
        rig.adapter().failingReads.insert({13, 56});
        rig.job.tick(3);
        rig.adapter().failingReads.clear();
        tarn::Clock& time = rig.time.clock;
        const uint32_t start = time.nowMs();
        while (rig.job.worker != nullptr && time.nowMs() - start < 5000)
            rig.job.tick();
        EXPECT_EQ(rig.job.worker, nullptr);
        // start is read after the three failing ticks, 48 ms, so the bound is set at 2900 rather
        // than 3000.
        EXPECT_GE(time.nowMs() - start, 2900u);
        EXPECT_EQ(rig.job.text(), "Error");
        EXPECT_EQ(rig.job.log.count("UpdateRookStatus: No change from the device for 3 seconds."), 1);
    }
    {
        // The next job on the monitor starts from nothing again.
        RookRig rig;
        rig.adapter().registers[{13, 56}] = 4;
        rig.job.start().end(PROGRAMSTATUS_BUSY);
        rig.job.tick();
        rig.adapter().registers[{13, 56}] = 6;
        rig.job.tick();
        ASSERT_EQ(rig.job.worker, nullptr);
        // Phase 6 is still in register 56 from the last job; the second job does not end within
        // five ticks, so what counts as another phase is not carried over from the first job.
        rig.job.start().end(PROGRAMSTATUS_BUSY);
        rig.job.tick(5);
        EXPECT_NE(rig.job.worker, nullptr);
    }
}

//==============================================================================
TEST(TimerJob, PcieStateAndProgressShownOnChange)
{
    ManualTime time;
    JobRig rig(0, 40, &time.clock);
    ScriptedWorker& w = rig.start();
    w.step(PROGRAMSTATUS_BUSY);
    // With the status BUSY, card state 1 is shown as Erasing.
    w.cardState(1);
    w.cardProgress(0);
    rig.tick(4);
    EXPECT_EQ(rig.text(), "Erasing...");
    EXPECT_EQ(rig.log.count("Erasing..."), 1);
    EXPECT_DOUBLE_EQ(rig.row.progress, 0.0);

    w.cardState(2);
    w.cardProgress(3);
    rig.tick(3);
    EXPECT_EQ(rig.log.count("Programming..."), 1);
    // In the programming state, progress is shown out of 7: 3 gives 3/7.
    EXPECT_DOUBLE_EQ(rig.row.progress, 3.0 / 7.0);
    w.cardProgress(7);
    rig.tick();
    // At 7 the bar shows 0.9999, not a full 1.0.
    EXPECT_DOUBLE_EQ(rig.row.progress, 0.9999);

    w.cardState(3);
    rig.tick();
    EXPECT_EQ(rig.text(), "Verify...");
    // A state above 3 has no name: nothing is shown or logged.
    const int lines = rig.log.lines().size();
    w.cardState(4);
    rig.tick(2);
    EXPECT_EQ(rig.text(), "Verify...");
    EXPECT_EQ(rig.log.lines().size(), lines);
    EXPECT_NE(rig.worker, nullptr);
}

TEST(TimerJob, PcieEndsWithTheirTextsLogsAndBoxes)
{
    // Used both as the logged line and, since that case gives no box message, as the box's
    // message.
    const juce::String restart =
        "The selected audio adapter has either already been programmed or cannot be programmed at this time.\n\n"
        "Please power off the audio adapter after firmware programming to complete the programming process.";
    struct Case
    {
        uint8_t status;
        const char* endText;
        juce::String logLine;
        const char* boxTitle; // nullptr: no box
        const char* boxMessage;
    };
    const Case cases[] = {
        {PROGRAMSTATUS_COMPLETE, "Complete", "Complete", nullptr, nullptr},
        {PROGRAMSTATUS_ERROR_RESTART, "Restart", restart, "EEPROM Programming Failure", nullptr},
        {PROGRAMSTATUS_ERROR_TIMEOUT, "Timeout",
         "Timeout programming firmware! Last state: [Programming...] Last progress: [5]", "Timeout",
         "Updating the Firmware FAILED!"},
        {PROGRAMSTATUS_ERROR_FAILURE, "Error", "EEPROM Programming Failure", "EEPROM Programming Failure",
         "Updating the Firmware FAILED!"},
        // A worker that stopped without an end counts as a failure.
        {PROGRAMSTATUS_ERASING, "Error", "EEPROM Programming Failure", "EEPROM Programming Failure",
         "Updating the Firmware FAILED!"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.endText);
        ManualTime time;
        JobRig rig(0, 51, &time.clock);
        ScriptedWorker& w = rig.start();
        w.step(PROGRAMSTATUS_BUSY);
        w.cardState(2);
        w.cardProgress(5);
        rig.tick();
        // Only statuses at or above COMPLETE are first set while the worker runs, to check that no
        // box appears before the worker finishes.
        if (c.status >= PROGRAMSTATUS_COMPLETE)
        {
            w.step(c.status);
            rig.tick(3);
            ASSERT_NE(rig.worker, nullptr) << "not before the worker finished";
            EXPECT_TRUE(rig.boxes.shown.empty());
        }
        w.end(c.status);
        rig.tick();
        EXPECT_EQ(rig.worker, nullptr);
        EXPECT_EQ(rig.text(), juce::String(c.endText));
        EXPECT_FALSE(rig.row.shown.buttonEnabled);
        EXPECT_FALSE(rig.row.shown.progressVisible);
        EXPECT_EQ(rig.row.jobEnded, 1);
        // Each end logs its own line exactly once.
        EXPECT_EQ(rig.log.count(c.logLine), 1);
        if (c.boxTitle == nullptr)
            EXPECT_TRUE(rig.boxes.shown.empty());
        else
        {
            ASSERT_EQ(rig.boxes.shown.size(), 1u);
            EXPECT_EQ(rig.boxes.shown[0].title, juce::String(c.boxTitle));
            EXPECT_EQ(rig.boxes.shown[0].message, c.boxMessage != nullptr ? juce::String(c.boxMessage) : restart);
            // Every box shown at an end uses the warning icon.
            EXPECT_EQ(rig.boxes.shown[0].icon, tarn::Prompter::Icon::warning);
        }
        EXPECT_TRUE(rig.quit.codes.empty());
    }
}

TEST(TimerJob, PcieTimeoutQuotesTheLastShownValuesAcrossJobs)
{
    ManualTime time;
    JobRig rig(0, 20, &time.clock);
    ScriptedWorker& first = rig.start();
    first.step(PROGRAMSTATUS_BUSY);
    first.cardState(2);
    first.cardProgress(5);
    rig.tick();
    first.end(PROGRAMSTATUS_ERROR_FAILURE);
    rig.tick();

    // The second job never reports a state; its time-out quotes the first's.
    rig.start().end(PROGRAMSTATUS_ERROR_TIMEOUT);
    rig.tick();
    EXPECT_EQ(rig.log.count("Timeout programming firmware! Last state: [Programming...] Last progress: [5]"), 1);
}

TEST(TimerJob, AutomaticRunsQuitWithTheOutcomeAsExitCode)
{
    struct Case
    {
        const char* what;
        uint8_t kind, family, endStatus;
        bool automatic;
        std::vector<int> codes;
        const char* logLine;
    };
    const Case cases[] = {
        {"remote complete", 2, 49, PROGRAMSTATUS_COMPLETE, true, {0},
         "PROG_MODE_DONE: AUTOUPDATE closing application."},
        {"remote failed", 1, 49, PROGRAMSTATUS_ERROR_FAILURE, true, {1},
         "PROG_MODE_DONE: AUTOUPDATE closing application."},
        {"remote failed, not automatic", 1, 49, PROGRAMSTATUS_ERROR_FAILURE, false, {}, nullptr},
        {"pcie complete", 0, 40, PROGRAMSTATUS_COMPLETE, true, {0},
         "PROGRAMSTATUS_COMPLETE: AUTOUPDATE closing application."},
        {"pcie timeout", 0, 40, PROGRAMSTATUS_ERROR_TIMEOUT, true, {1},
         "PROGRAMSTATUS_ERROR: AUTOUPDATE closing application."},
        {"pcie restart", 0, 40, PROGRAMSTATUS_ERROR_RESTART, true, {1},
         "PROGRAMSTATUS_ERROR: AUTOUPDATE closing application."},
        {"pcie complete, not automatic", 0, 40, PROGRAMSTATUS_COMPLETE, false, {}, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ManualTime time;
        JobRig rig(c.kind, c.family, &time.clock);
        // Set before start(), which copies the flag into the job.
        rig.automatic = c.automatic;
        rig.start().end(c.endStatus);
        rig.tick();
        EXPECT_EQ(rig.worker, nullptr);
        // An automatic run asks for one quit, with code 0 for complete and 1 for any failure; a
        // job that is not automatic asks for none.
        EXPECT_EQ(rig.quit.codes, c.codes);
        if (c.logLine != nullptr)
        {
            EXPECT_EQ(rig.log.count(c.logLine), 1);
            // The closing line is the last one logged.
            EXPECT_EQ(rig.log.lines()[rig.log.lines().size() - 1], juce::String(c.logLine));
        }
        else
        {
            EXPECT_FALSE(rig.log.containsSubstring("AUTOUPDATE"));
        }
    }
}

//==============================================================================
// A worker on its own thread: it reports a step, then claims its end while
// it still has work to do, and returns once the clock reaches the end.
class ClockedWorker final : public ProgrammingThread
{
public:
    ClockedWorker(const DeviceRow& row, tarn::Clock& clock, uint32_t startAt)
        : ProgrammingThread(tarn::app::AppModel::programmingJob(row)), time(clock), start(startAt)
    {
    }
    // Waits without a limit for the thread, so that runJob, which reads time and start, ends
    // before those members are destroyed.
    ~ClockedWorker() override { waitForThreadToExit(-1); }

    // Atomic because the test thread polls it while the worker thread sets it.
    std::atomic<int> stage{0};

private:
    void waitUntil(uint32_t t)
    {
        // The signed difference keeps the comparison right across a counter wrap, and the loop
        // also stops when the thread is asked to exit.
        while (static_cast<int32_t>(time.nowMs() - t) < 0 && !threadShouldExit())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    uint8_t runJob() override
    {
        setStatus(PROGRAMSTATUS_DOWNLOADING);
        setProgress(50);
        stage = 1;
        waitUntil(start + 500);
        // Claims COMPLETE while still having 500 ms of clock time left before it returns.
        setStatus(PROGRAMSTATUS_COMPLETE);
        stage = 2;
        waitUntil(start + 1000);
        return PROGRAMSTATUS_COMPLETE;
    }

    tarn::Clock& time;
    const uint32_t start;
};

TEST(TimerJob, ThreadedWorkerIsDeletedOnlyAfterItFinished)
{
    ManualTime time;
    JobRig rig(2, 49, &time.clock);
    // The worker's deadlines are taken from the manual clock's value at this point.
    auto owned = std::make_unique<ClockedWorker>(rig.row, time.clock, time.clock.peek());
    ClockedWorker* w = owned.get();
    rig.monitor.follow(rig.row);
    rig.worker = std::move(owned);
    // Started only after the rig owns the worker, so a tick never meets a running worker that the
    // rig does not hold.
    w->startThread();

    // A real-time limit on all the waits below, so that a worker which never advances fails the
    // test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto waitForStage = [&](int s) {
        while (w->stage < s && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return w->stage >= s;
    };
    ASSERT_TRUE(waitForStage(1));
    rig.tick();
    EXPECT_EQ(rig.text(), "Downloading...");

    time.clock.advance(500);
    ASSERT_TRUE(waitForStage(2));
    // After the first tick (16 ms) and the 500 ms advance, three more ticks bring the clock to 564
    // ms past start, below the worker's 1000 ms return.
    rig.tick(3); // the time stays below the end: the worker is still busy
    ASSERT_NE(rig.worker, nullptr) << "an end claimed by a running worker is not acted on";
    EXPECT_EQ(rig.text(), "Downloading...");

    time.clock.advance(1000);
    // Ticks only once the thread has finished, which is when the monitor may act on the end and
    // delete the worker.
    while (!w->hasFinished() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(w->hasFinished());
    rig.tick();
    EXPECT_EQ(rig.worker, nullptr);
    EXPECT_EQ(rig.text(), "Complete");
}
