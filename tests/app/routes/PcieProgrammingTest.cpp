/*
 * Tests the PCIe programming procedure, PCIeProgramEEPROM, against a simulated driver and card.
 * PcieRig extends the shared driver rig: it adds one adapter with a SimPcieCard, opens the mixer
 * either by service name or, with the name cleared, by device class, and sets the job's family.
 * Each run() seeds the job from the rig's state, points the reporter at the rig's state and
 * progress atomics, clears the recorded driver calls and runs the job. Tests then filter the
 * recorded calls by selector to check the prepare, start and end calls, the register-218 (MISTAT)
 * reads and the abort write, and they check the log lines. A rig can run several jobs in turn,
 * which is how recovery after a fault is checked.
 */
#include "tests/app/routes/ProgrammingRig.h"

#include <gtest/gtest.h>

#include <memory>

using tarn::sim::SimDriver;
using tarn::sim::SimPcieCard;
using namespace tarn::driver;

namespace
{

struct PcieRig : tarn::test::DriverRig
{
    explicit PcieRig(bool byClass = false, size_t length = 3000) : DriverRig(length)
    {
        auto& a = driver.AddAdapter(0x28);
        if (byClass)
            a.serviceName.clear(); // found only by the second pass, by class
        a.card = card;
        // The open must succeed, and the matched-by-class flag must equal byClass, so that each
        // variant really takes its own lookup path rather than both finding the card by name.
        EXPECT_EQ(mixer.Open(), 0);
        EXPECT_EQ(mixer.MatchedByDeviceClass(), byClass);
        job.familyId = 40;
    }
    uint8_t run()
    {
        // The state the start left is where the job's comparison begins;
        // the job reports each read into the rig's copy.
        job.cardState = state.load();
        reporter.cardState = &state;
        reporter.cardProgress = &progress;
        // Clearing here makes calls() and mistatReadTimes() see only this job's calls, which the
        // tests that run a second job on the same rig rely on.
        driver.ClearCalls();
        return PCIeProgramEEPROM(job, reporter);
    }
    // Keeps the recorded order, so index 0 is the first matching call of the job.
    std::vector<SimDriver::CallRecord> calls(uint32_t selector) const
    {
        std::vector<SimDriver::CallRecord> out;
        for (const auto& c : driver.calls())
            if (c.selector == selector)
                out.push_back(c);
        return out;
    }
    // Collects the times of four-scalar register reads whose third scalar is 218, the reads the
    // tests treat as MISTAT polls.
    std::vector<uint32_t> mistatReadTimes() const
    {
        std::vector<uint32_t> out;
        for (const auto& c : calls(kSelectorReadRegister))
            if (c.scalarsIn.size() == 4 && c.scalarsIn[2] == 218)
                out.push_back(c.atMs);
        return out;
    }
    // Only state changes are logged with " MISTAT ", so this counts state changes seen.
    int mistatLines() const { return log.countContaining(" MISTAT "); }

    std::shared_ptr<SimPcieCard> card = std::make_shared<SimPcieCard>();
    std::atomic<uint8_t> state{0}, progress{0};
    CMixerAPI unopened{driver}; // matched by neither name nor class
};

} // namespace

TEST(PcieProgramming, BothVariantsDeliverTheImageAndTheCardProgramsIt)
{
    struct Case
    {
        bool byClass;
        uint8_t prom;
    };
    // PROM choice 2 writes both PROMs and 0 or 1 writes one: with choice 1, PromHolds(0) must be
    // false and PromHolds(1) true.
    for (const Case c : {Case{false, 1}, Case{false, 2}, Case{true, 0}, Case{true, 2}})
    {
        SCOPED_TRACE(testing::Message() << "by class " << c.byClass << ", PROM choice " << int(c.prom));
        PcieRig rig(c.byClass);
        rig.job.promChoice = c.prom;
        EXPECT_EQ(rig.run(), PROGRAMSTATUS_COMPLETE);

        // The file's bytes exactly, not the padding, with the PROM byte.
        const auto image = rig.image();
        EXPECT_EQ(rig.adapter().programmedImage, std::vector<uint8_t>(image.begin(), image.end()));
        EXPECT_EQ(rig.card->delivered, rig.adapter().programmedImage);
        EXPECT_EQ(rig.card->promSelection, c.prom);
        for (size_t p = 0; p < 2; ++p)
            EXPECT_EQ(rig.card->PromHolds(p, image), c.prom == 2 || c.prom == p) << "PROM" << p + 1;

        const auto prepare = rig.calls(kSelectorProgramPrepare);
        const auto start = rig.calls(kSelectorProgramStart);
        ASSERT_EQ(start.size(), 1u);
        // By class, a prepare call carries the length (3000) and the start carries a control
        // block. By name there is no prepare, and the start carries the PROM choice as a scalar
        // and the 3000 image bytes as its structure.
        if (c.byClass)
        {
            ASSERT_EQ(prepare.size(), 1u);
            EXPECT_EQ(prepare[0].scalarsIn, std::vector<uint64_t>{3000});
            EXPECT_EQ(start[0].kind, CallKind::Structure);
            EXPECT_EQ(start[0].structInSize, kControlBlockSize);
        }
        else
        {
            EXPECT_TRUE(prepare.empty());
            EXPECT_EQ(start[0].kind, CallKind::General);
            EXPECT_EQ(start[0].scalarsIn, std::vector<uint64_t>{c.prom});
            EXPECT_EQ(start[0].structInSize, 3000u);
        }
        EXPECT_EQ(rig.calls(kSelectorProgramEnd).size(), 1u);
        EXPECT_EQ(rig.driver.MalformedCallCount(), 0u);
        // An abort is a write to 239/0, as the stall test shows, so a clean run makes none.
        EXPECT_TRUE(rig.writesTo(239, 0).empty());
        EXPECT_EQ(rig.reporter.statuses, std::vector<uint8_t>{PROGRAMSTATUS_BUSY});
        EXPECT_EQ(rig.log.lines()[0], "Start PCIe Programming");
        EXPECT_EQ(rig.log.count("PCIe Programming Complete"), 1);
        // The rig's copies end at the last read, state 0 and progress 7.
        EXPECT_EQ(rig.state.load(), 0);
        EXPECT_EQ(rig.progress.load(), 7);
    }
}

TEST(PcieProgramming, RefusedHandOversEndWithRestartAndNoEndCall)
{
    struct Case
    {
        const char* what;
        bool byClass;
        std::function<void(PcieRig&)> fault;
        std::function<void(PcieRig&)> clear;
    };
    const auto none = [](PcieRig&) {};
    // Every case must end in ERROR_RESTART before any end call, MISTAT read or status report, and
    // with no hand-over to the card.
    const Case cases[] = {
        {"no matching flag", false, [](PcieRig& r) { r.job.mixer = &r.unopened; }, none},
        {"0x16 general fails", false, [](PcieRig& r) { r.driver.FailSelector(0, kSelectorProgramStart, 1); }, none},
        {"0x16 structure fails", true, [](PcieRig& r) { r.driver.FailSelector(0, kSelectorProgramStart, 1); }, none},
        {"0x15 fails", true, [](PcieRig& r) { r.driver.FailSelector(0, kSelectorProgramPrepare, 1); }, none},
        {"0x15 names no buffer", true,
         [](PcieRig& r) { r.adapter().prepareFault = SimDriver::Adapter::BufferFault::nullAddress; },
         [](PcieRig& r) { r.adapter().prepareFault = SimDriver::Adapter::BufferFault::none; }},
        {"0x15 buffer a byte short", true,
         [](PcieRig& r) { r.adapter().prepareFault = SimDriver::Adapter::BufferFault::tooShort; },
         [](PcieRig& r) { r.adapter().prepareFault = SimDriver::Adapter::BufferFault::none; }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        PcieRig rig(c.byClass);
        c.fault(rig);
        EXPECT_EQ(rig.run(), PROGRAMSTATUS_ERROR_RESTART);
        EXPECT_EQ(rig.log.count("PROGRAMSTATUS_ERROR_RESTART"), 1);
        EXPECT_TRUE(rig.calls(kSelectorProgramEnd).empty());
        EXPECT_TRUE(rig.mistatReadTimes().empty());
        EXPECT_TRUE(rig.reporter.statuses.empty());
        EXPECT_EQ(rig.card->handOvers, 0);
        EXPECT_TRUE(rig.card->PromHolds(1, {})) << "nothing programmed";
        // The job keeps the unopened mixer and this case has no clear step, so it stops before the
        // rerun.
        if (std::string(c.what) == "no matching flag")
            continue;

        // Once the fault is gone, the next job goes through.
        c.clear(rig);
        EXPECT_EQ(rig.run(), PROGRAMSTATUS_COMPLETE);
        EXPECT_TRUE(rig.card->PromHolds(1, rig.image()));
    }
}

TEST(PcieProgramming, FirstReadOfStateZeroProgressSevenFinishesAtOnce)
{
    PcieRig rig;
    // The first step already shows state 0 and progress 7, so one MISTAT read is enough.
    rig.card->timeline = {{0, 0, 7}};
    EXPECT_EQ(rig.run(), PROGRAMSTATUS_COMPLETE);
    EXPECT_EQ(rig.mistatReadTimes().size(), 1u);
    EXPECT_EQ(rig.calls(kSelectorProgramEnd).size(), 1u);
    EXPECT_TRUE(rig.card->PromHolds(1, rig.image()));
}

TEST(PcieProgramming, StallOf5001MsAbortsWithMisctlThenEnd)
{
    struct Case
    {
        const char* what;
        std::vector<SimPcieCard::Step> timeline;
        uint32_t lastChangeStep; // the step whose values the card keeps
        bool endFails;
        uint8_t status;
    };
    // Steps come every 4000 ms up to 60000, with progress cycling through p % 7 (at t=28000, p=7
    // gives 0). Each change comes under 5001 ms after the last, so the stall timer keeps
    // restarting until the final step.
    std::vector<SimPcieCard::Step> longBusy{{0, 1, 0}};
    for (uint32_t t = 4000, p = 1; t <= 60000; t += 4000, ++p)
        longBusy.push_back({t, 2, static_cast<uint8_t>(p % 7)});
    // When the end call fails after a stall, the result is FAILURE rather than TIMEOUT.
    const Case cases[] = {
        {"stalls early", {{0, 1, 0}, {300, 2, 3}}, 300, false, PROGRAMSTATUS_ERROR_TIMEOUT},
        {"busy for a minute, then stalls", longBusy, 60000, false, PROGRAMSTATUS_ERROR_TIMEOUT},
        {"stalls and 0x17 fails", {{0, 1, 0}, {300, 2, 3}}, 300, true, PROGRAMSTATUS_ERROR_FAILURE},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        PcieRig rig;
        rig.card->timeline = c.timeline;
        if (c.endFails)
            rig.driver.FailSelector(0, kSelectorProgramEnd, 1);
        EXPECT_EQ(rig.run(), c.status);

        const auto start = rig.calls(kSelectorProgramStart).at(0).atMs;
        // The first read after the last step saw the change; the job gives
        // up 5001 ms after that read, within one wake-up.
        uint32_t changeSeen = 0;
        // The first read at or after the last step's offset from the start call is the one that
        // saw the final change.
        for (uint32_t t : rig.mistatReadTimes())
            if (t - start >= c.lastChangeStep)
            {
                changeSeen = t;
                break;
            }
        ASSERT_NE(changeSeen, 0u);
        std::vector<SimDriver::CallRecord> tail;
        for (const auto& call : rig.driver.calls())
            if (call.selector == kSelectorWriteRegister || call.selector == kSelectorProgramEnd)
                tail.push_back(call);
        // Only two write-or-end calls may appear: the abort write first, then the end call.
        ASSERT_EQ(tail.size(), 2u);
        EXPECT_EQ(tail[0].selector, kSelectorWriteRegister);
        EXPECT_EQ(tail[0].scalarsIn, (std::vector<uint64_t>{48, 51, 239, 0, 16}));
        EXPECT_EQ(tail[1].selector, kSelectorProgramEnd);
        // The 16 ms margin allows for the job's wake-up interval.
        EXPECT_GE(tail[0].atMs - changeSeen, 5001u);
        EXPECT_LE(tail[0].atMs - changeSeen, 5001u + 16u);
        EXPECT_EQ(rig.card->aborts, 1);
        const auto lines = rig.log.lines();
        const int timeout = lines.indexOf("PCIeWaitForCompletion Timeout!");
        ASSERT_GE(timeout, 0);
        EXPECT_EQ(lines[timeout + 1], "MISCTL: PGM_ABORT");
        EXPECT_FALSE(rig.card->PromHolds(1, rig.image()));

        // A normal timeline on the same rig must complete, so an aborted job leaves nothing behind
        // that blocks the next.
        rig.card->timeline = SimPcieCard::NormalTimeline();
        EXPECT_EQ(rig.run(), PROGRAMSTATUS_COMPLETE) << "the next job";
        EXPECT_TRUE(rig.card->PromHolds(1, rig.image()));
    }
}

TEST(PcieProgramming, EndCallFailingAfterAFinishedCardFailsTheJob)
{
    PcieRig rig;
    rig.driver.FailSelector(0, kSelectorProgramEnd, 1);
    EXPECT_EQ(rig.run(), PROGRAMSTATUS_ERROR_FAILURE);
    EXPECT_EQ(rig.calls(kSelectorProgramEnd).size(), 1u);
    // The card had already finished, so a failing end call fails the job without an abort write or
    // an abort log line.
    EXPECT_TRUE(rig.calls(kSelectorWriteRegister).empty()) << "no abort after a finished card";
    EXPECT_FALSE(rig.log.contains("PCIe Programming Complete"));
    EXPECT_FALSE(rig.log.contains("MISCTL: PGM_ABORT"));
    EXPECT_EQ(rig.card->aborts, 0);

    EXPECT_EQ(rig.run(), PROGRAMSTATUS_COMPLETE) << "the next job";
}

TEST(PcieProgramming, ErrorBitWinsOverTheFinishedState)
{
    PcieRig rig;
    // The second step reports finished values with its fourth field set. The job must take that as
    // failure, abort once (writesTo gives {16}) and still make the end call.
    rig.card->timeline = {{0, 1, 2}, {600, 0, 7, true}};
    EXPECT_EQ(rig.run(), PROGRAMSTATUS_ERROR_FAILURE);
    EXPECT_EQ(rig.log.count("PCIeGetProgrammingStatus Failure!"), 1);
    EXPECT_EQ(rig.log.count("MISCTL: PGM_ABORT"), 1);
    EXPECT_EQ(rig.log.count("PCIe Programming Complete"), 0);
    EXPECT_EQ(rig.writesTo(239, 0), std::vector<uint32_t>{16});
    EXPECT_EQ(rig.calls(kSelectorProgramEnd).size(), 1u);
    EXPECT_EQ(rig.state.load(), 0);
    EXPECT_EQ(rig.progress.load(), 7);
}

TEST(PcieProgramming, StateChangesAreLoggedProgressChangesAreNot)
{
    PcieRig rig;
    // State changes at 0 (to 1), 600 (to 2) and 1200 (to 0); the other steps change only progress.
    // That gives three lines, and the 1500 step (progress 7) is not logged.
    rig.card->timeline = {{0, 1, 0}, {300, 1, 2}, {600, 2, 0}, {900, 2, 5}, {1200, 0, 5}, {1500, 0, 7}};
    rig.state = 0; // as the programming start leaves it
    EXPECT_EQ(rig.run(), PROGRAMSTATUS_COMPLETE);
    EXPECT_EQ(rig.mistatLines(), 3);
    EXPECT_EQ(rig.log.count("0 MISTAT 00000100 State 01 Progress 00"), 1);
    EXPECT_EQ(rig.log.count("0 MISTAT 00000200 State 02 Progress 00"), 1);
    EXPECT_EQ(rig.log.count("0 MISTAT 00001400 State 00 Progress 05"), 1);

    // The PROM2 jumper (bit 14) is part of the logged value, not the state.
    PcieRig jumper;
    // The logged values put state at bit 8 and progress at bit 10 (0x1400 is progress 5). With bit
    // 14 set, state 2 and progress 1 give 0x4600, while the state comparison ignores that bit.
    jumper.adapter().registers[{218, 0}] = 1u << 14;
    jumper.card->timeline = {{0, 2, 1}, {300, 0, 7}};
    EXPECT_EQ(jumper.run(), PROGRAMSTATUS_COMPLETE);
    EXPECT_EQ(jumper.log.count("0 MISTAT 00004600 State 02 Progress 01"), 1);
    EXPECT_EQ(jumper.mistatLines(), 2);

    // The comparison starts from the state the start read into the row, not
    // from nothing: a card already programming logs only its change.
    PcieRig busy;
    busy.card->timeline = {{0, 2, 3}, {300, 0, 7}};
    // The start left state 2, so the first read (state 2) is not a change and only the move to 0
    // is logged.
    busy.state = 2;
    EXPECT_EQ(busy.run(), PROGRAMSTATUS_COMPLETE);
    EXPECT_EQ(busy.mistatLines(), 1) << busy.log.lines().joinIntoString("\n");
    EXPECT_EQ(busy.log.count("0 MISTAT 00001c00 State 00 Progress 07"), 1);
}

TEST(PcieProgramming, MistatIsReadAtMostOncePer250Ms)
{
    PcieRig rig;
    EXPECT_EQ(rig.run(), PROGRAMSTATUS_COMPLETE);
    const auto times = rig.mistatReadTimes();
    // At least eight reads are needed for the pacing check to cover several gaps.
    ASSERT_GE(times.size(), 8u);
    for (size_t i = 1; i < times.size(); ++i)
    {
        EXPECT_GE(times[i] - times[i - 1], 250u);
        EXPECT_LE(times[i] - times[i - 1], 250u + 16u) << "it wakes every 16 ms";
    }
    // A failed read keeps the last value and does not end the job.
    PcieRig flaky;
    // The failed reads keep the last value seen, so the job still completes and programs PROM1.
    flaky.driver.FailSelector(0, kSelectorReadRegister, 3);
    EXPECT_EQ(flaky.run(), PROGRAMSTATUS_COMPLETE);
    EXPECT_TRUE(flaky.card->PromHolds(1, flaky.image()));
}
