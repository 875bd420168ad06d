// The unattended run (AUTOUPDATE): which row gets its one job, and how the
// run ends, on PCI Express cards of the simulated driver: the real scan, row
// evaluation, button press, start, worker and job monitor.
#include "app/view/MainComponent.h"
#include "app/library/FileDigest.h"
#include "app/library/FirmwareLibrary.h"
#include "app/programming/AutoUpdate.h"
#include "app/programming/ProgrammingThread.h"
#include "app/scan/TransportFactory.h"
#include "base/Clock.h"
#include "base/Settings.h"
#include "device/DeviceIdentity.h"
#include "device/MidiInterface.h"
#include "device/MixerAPI.h"
#include "platform/desktop/Paths.h"
#include "platform/driver/DriverUserClient.h"
#include "sim/SimDriver.h"
#include "sim/SimPcieCard.h"
#include "tests/app/AppTestDoubles.h"
#include "tests/app/programming/ProgrammingStartSupport.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/ScriptedPrompter.h"
#include "ui/ModifierKeys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

using namespace tarn::test;
using tarn::app::AutomaticRowFacts;

namespace
{

constexpr uint32_t driverVersion(uint32_t major, uint32_t minor, uint32_t build, uint32_t letter)
{
    return major << 24 | minor << 16 | build << 8 | letter;
}

// The scan finds the driver's cards and nothing else.
class CardsOnly final : public tarn::app::TransportFactory
{
public:
    std::unique_ptr<CMidiInterface> makeMidiPort() override { return nullptr; }
    std::unique_ptr<CWeftTransport> makeMidiWeft() override { return nullptr; }
};

constexpr uint8_t kDgx40 = 40;   // family of the DGX40e card, kind 0x28
constexpr uint8_t kM48 = 51;     // family of the M48 card, kind 0x33
const uint16_t kDate = tarn::device::firmwareDateWord(2020, 6, 8);
const char* const kDateText = "Jun 08, 2020";

// A main component without its timer on a simulated driver; the test
// plays the timer's part.
struct Rig : StartDoubles
{
    // localFiles: makes the support folder's firmware files before the
    // component lists them.
    // catalogueFails: the construction's catalogue request fails at once.
    explicit Rig(const std::function<void(AppEnvironment& env)>& localFiles = {}, bool catalogueFails = true)
    {
        if (localFiles)
            localFiles(env);
        env.parts.settings = &runSettings;
        mc = std::make_unique<MainComponent>(env.services());
        mc->stopTimer();
        tarn::test::takeOverListing(*mc);
        logger = std::make_unique<CapturingLogger>();
        if (catalogueFails)
            EXPECT_TRUE(settleDownloads(*mc));
    }
    ~Rig()
    {
        runJobToItsEnd(*mc, nullptr);
        logger.reset();
        mc.reset();
    }

    // A card of the simulated driver, set to PROM2, that programs what it is handed.
    tarn::sim::SimDriver::Adapter& card(uint8_t high, uint8_t low, uint16_t kind = 0x28, uint8_t pcb = 1)
    {
        auto& a = driver.AddAdapter(kind);
        a.registers[{244, 0}] = (static_cast<uint32_t>(kind & 0xFF) << 24) | 0x1000u | static_cast<uint32_t>(cards++);
        a.registers[{242, 0}] = static_cast<uint32_t>(high | low << 8);
        a.registers[{243, 0}] = kDate;
        a.registers[{241, 0}] = pcb;
        a.registers[{218, 0}] = 1u << 14;
        a.registers[{246, 0}] = driverVersion(1, 0, 59, 0);
        a.card = std::make_shared<tarn::sim::SimPcieCard>();
        return a;
    }

    // An offer whose file is in the library; a broken one fails its digest check.
    FirmwareEntry& offer(uint8_t family, uint8_t high, uint8_t low, uint8_t pcb = 1, bool intact = true)
    {
        FirmwareEntry& e = addLibraryOffer(mc->model(), family, high, low, pcb, 4096);
        e.dateText = kDateText;
        if (! intact)
            e.expectedDigest[0] ^= 0xFF;
        return e;
    }

    // The timer's part of a run: the first scan, then the settling of the
    // run once the catalogue download is over, then the job's ticks until
    // the run asks to quit.
    void run()
    {
        tarn::test::scanNow(*mc);
        mc->settleAutomaticRun();
        for (int i = 0; i < 20000 && quit.codes.empty(); ++i)
        {
            juce::Thread::sleep(1);
            mc->takePressCheck();
            mc->model().jobMonitor.tick(mc->model().programmingThread);
        }
    }

    // The cards whose PROM got an image, by position.
    std::vector<size_t> programmedCards()
    {
        std::vector<size_t> programmed;
        for (size_t i = 0; i < cards; ++i)
            if (driver.adapter(i).card->handOvers > 0)
                programmed.push_back(i);
        return programmed;
    }

    CardsOnly transports;
    tarn::app::ScopedTransportFactory useTransports{transports};
    // The run's settings: those installed when the rig is made, which a
    // case may change.
    tarn::Settings runSettings = tarn::settings();
    size_t cards = 0;
    std::unique_ptr<MainComponent> mc;
    std::unique_ptr<CapturingLogger> logger;
};

struct RunCase
{
    const char* what;
    std::function<void(Rig&)> devicesAndOffers;
    uint32_t serialNumber;
    std::vector<size_t> programmed; // cards that got a job: one at most
    int exitCode;
    std::vector<const char*> logged;
};

TEST(UnattendedRun, OneJobAtMostThenTheApplicationClosesWithAnExitCodeThatTellsTheEnd)
{
    const char* const complete = "PROGRAMSTATUS_COMPLETE: AUTOUPDATE closing application.";
    const char* const noneNeeded = "AUTOUPDATE: no device needs programming.  Closing application.";
    const RunCase cases[] = {
        {"a newer offer: the first card only",
         [](Rig& r) { r.card(3, 2); r.card(3, 2); r.offer(kDgx40, 3, 3); }, 0, {0}, 0, {complete}},
        {"an older offer: passed over, the next card is taken",
         [](Rig& r) { r.card(3, 4); r.card(3, 2); r.offer(kDgx40, 3, 3); }, 0, {1}, 0,
         {"AUTOUPDATE: [1: Tarn DGX40e] not programmed: its firmware 3.4 is newer than the offered 3.3.", complete}},
        {"only an older offer: nothing to do",
         [](Rig& r) { r.card(3, 4); r.offer(kDgx40, 3, 3); }, 0, {}, 0,
         {"its firmware 3.4 is newer than the offered 3.3.", noneNeeded}},
        {"a current device is programmed again",
         [](Rig& r) { r.card(3, 3); r.card(3, 2); r.offer(kDgx40, 3, 3); }, 0, {0}, 0, {complete}},
        {"SN= on a current device",
         [](Rig& r) { r.card(3, 3); r.offer(kDgx40, 3, 3); }, 0x1A1454D2, {0}, 0, {complete}},
        {"SN= may lower",
         [](Rig& r) { r.card(3, 4); r.card(3, 2); r.offer(kDgx40, 3, 3); }, 0x1A1454D2, {0}, 0, {complete}},
        {"no offer at all", [](Rig& r) { r.card(3, 2); }, 0, {}, 0, {noneNeeded}},
        {"no device at all", [](Rig& r) { r.offer(kDgx40, 3, 3); }, 0, {}, 0, {noneNeeded}},
        {"a refused start (PCB rule)",
         [](Rig& r) { r.card(2, 6, 0x33, 1); r.card(3, 2); r.offer(kM48, 2, 7, 0); r.offer(kDgx40, 3, 3); },
         0, {}, 1, {"AUTOUPDATE: programming refused."}},
        {"a file that fails its digest check",
         [](Rig& r) { r.card(3, 2); r.offer(kDgx40, 3, 3, 1, false); }, 0, {}, 1,
         {"has an invalid SHA256 signature.  Removing file.", "AUTOUPDATE: [1: Tarn DGX40e] was not programmed."}},
        {"a newer offer that needs a download: said, and no job",
         [](Rig& r) { r.card(3, 2); r.card(3, 3); r.offer(kDgx40, 3, 3).present = 0; }, 0, {}, 1,
         {"AUTOUPDATE: [1: Tarn DGX40e] not programmed: the offered firmware 3.3 (its firmware is 3.2) is not in the "
          "library and needs a download.",
          "AUTOUPDATE: no device programmed: the firmware needs a download.  Closing application."}},
        {"a later row whose file is in the library is programmed",
         [](Rig& r) {
             r.card(3, 2);
             r.card(2, 6, 0x33, 1);
             r.offer(kDgx40, 3, 3).present = 0;
             r.offer(kM48, 2, 7);
         },
         0, {1}, 0, {complete}},
        {"a current device whose offer needs a download needs nothing",
         [](Rig& r) { r.card(3, 3); r.offer(kDgx40, 3, 3).present = 0; }, 0, {}, 0, {noneNeeded}},
        {"a job that fails",
         [](Rig& r) {
             r.card(3, 2).card->timeline = {{0, 1, 0}, {300, 2, 3, true}};
             r.offer(kDgx40, 3, 3);
         },
         0, {0}, 1, {"PROGRAMSTATUS_ERROR: AUTOUPDATE closing application."}},
    };
    for (const RunCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        tarn::ScopedSettings settings{{.autoUpdate = true, .serialNumber = c.serialNumber}};
        Rig r;
        c.devicesAndOffers(r);
        r.run();
        EXPECT_EQ(r.quit.codes, std::vector<int>{c.exitCode});
        EXPECT_EQ(r.programmedCards(), c.programmed);
        for (const char* line : c.logged)
            EXPECT_EQ(r.logger->countContaining(line), 1) << line;
        // Nothing else starts once the run has ended, whatever is evaluated.
        r.mc->updateDeviceStatus();
        r.mc->settleAutomaticRun();
        EXPECT_EQ(r.mc->model().programmingThread, nullptr);
        EXPECT_EQ(r.quit.codes.size(), 1u);
    }
}

// The run decides only once every input is known: not while the local
// files are still being listed (the catalogue is not even asked for then),
// and not while a catalogue is being read (here the kept one, as the
// download is refused at once), even with the scan over.
TEST(UnattendedRun, WaitsForTheLocalListingAndTheCataloguesReading)
{
    tarn::ScopedSettings settings{{.autoUpdate = true}};
    StartDoubles doubles;
    CardsOnly transports;
    tarn::app::ScopedTransportFactory useTransports{transports};
    const juce::File support = doubles.env.home.support();
    ASSERT_TRUE(support.createDirectory());
    ASSERT_TRUE(support.getChildFile("TarnFirmware.xml").replaceWithText("<TarnFirmware Version=\"1.0.0\"/>"));
    auto mc = std::make_unique<MainComponent>(doubles.env.services());
    mc->stopTimer();

    ASSERT_TRUE(mc->model().library.listing());
    mc->settleAutomaticRun();
    EXPECT_TRUE(doubles.quit.codes.empty());

    ASSERT_TRUE(takeOverListing(*mc));
    scanNow(*mc);
    // The transfer's end starts the reading; the poll after that takes it.
    for (int i = 0; i < 10000 && mc->model().downloadSlot->busy(); ++i)
    {
        juce::Thread::sleep(1);
        mc->completeDownload();
    }
    ASSERT_FALSE(mc->model().downloadSlot->busy());
    ASSERT_TRUE(mc->model().downloadSlot->readingCatalogue());
    mc->settleAutomaticRun();
    EXPECT_TRUE(doubles.quit.codes.empty());

    ASSERT_TRUE(settleDownloads(*mc));
    mc->settleAutomaticRun();
    EXPECT_EQ(doubles.quit.codes, std::vector<int>{0});
    mc.reset();
}

//==============================================================================
// The product's own order: the timer's ticks, the first scan handed over
// while the local library's digests are still being computed. Which device
// is written must not depend on which came first.

// The local files' digests, each held until the test lets it through (in
// the library's listing order). Installed for the components made while
// it lives; it lets everything through before it goes.
class HeldDigests
{
public:
    HeldDigests() : previous(tarn::app::AppModel::localFileHasher)
    {
        allowed = 0;
        tarn::app::AppModel::localFileHasher = &hash;
    }
    ~HeldDigests()
    {
        let(1000);
        tarn::app::AppModel::localFileHasher = previous;
    }
    static void let(size_t files)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            allowed += files;
        }
        letThrough.notify_all();
    }

private:
    static tarn::app::DigestQueue::Digest hash(const std::string& path)
    {
        {
            std::unique_lock<std::mutex> guard(lock);
            // Bounded, so that a test that fails before it lets go ends.
            letThrough.wait_for(guard, std::chrono::seconds(60), [] { return allowed > 0; });
            if (allowed > 0)
                --allowed;
        }
        return tarn::app::sha256OfFile(path);
    }

    static inline std::mutex lock;
    static inline std::condition_variable letThrough;
    static inline size_t allowed = 0;
    tarn::app::DigestQueue::Hasher previous;
};

// A firmware file of the library, as a download would have left it.
void libraryFile(const juce::File& support, const char* name)
{
    const Bytes bytes = fileBytes(4096);
    support.createDirectory();
    support.getChildFile(name).replaceWithData(bytes.data(), bytes.size());
}

struct TickedRig : Rig
{
    using Rig::Rig;

    // Timer ticks until done holds (false: not within the time).
    bool tickUntil(const std::function<bool()>& done, int ticks = 20000)
    {
        for (int i = 0; i < ticks; ++i)
        {
            if (done())
                return true;
            juce::Thread::sleep(1);
            mc->timerCallback();
        }
        return done();
    }
    // A few more ticks, in which nothing may be decided.
    void tickIdle(int ticks = 50)
    {
        for (int i = 0; i < ticks; ++i)
        {
            juce::Thread::sleep(1);
            mc->timerCallback();
        }
    }
    bool handedOver() { return ! mc->model().session.rows.empty() && ! mc->scanRunning(); }
    bool digestKnown(const char* file)
    {
        for (const auto& e : mc->model().firmwareEntries)
            if (e->fileName == file)
                return ! e->digestPending;
        return false;
    }
};

TEST(UnattendedRun, PicksItsRowOnlyOnceTheLocalDigestsAreKnown)
{
    tarn::ScopedSettings settings{{.autoUpdate = true}};
    const char* const complete = "PROGRAMSTATUS_COMPLETE: AUTOUPDATE closing application.";
    HeldDigests held;
    // Row 1 (the M48) has its file in the library, but the DGX40e's of row
    // 2 sorts, and so is hashed, first.
    TickedRig r([](AppEnvironment& env) {
        libraryFile(env.home.support(), "D40E0303A.bin");
        libraryFile(env.home.support(), "MXX00303A.bin");
    });
    r.card(3, 2, 0x33, 1);
    r.card(3, 2);
    held.let(1);
    ASSERT_TRUE(r.tickUntil([&] { return r.handedOver() && r.digestKnown("D40E0303A.bin"); }));
    ASSERT_FALSE(r.digestKnown("MXX00303A.bin"));
    r.tickIdle();
    EXPECT_EQ(r.mc->model().programmingThread, nullptr);
    EXPECT_TRUE(r.quit.codes.empty());
    // Row 2's file is offered, and would be taken if the run did not wait.
    ASSERT_NE(r.mc->model().session.rows[1]->selectedFirmware, nullptr);
    EXPECT_EQ(r.mc->model().session.rows[1]->selectedFirmware->fileName, "D40E0303A.bin");

    held.let(1);
    ASSERT_TRUE(r.tickUntil([&] { return ! r.quit.codes.empty(); }));
    EXPECT_EQ(r.quit.codes, std::vector<int>{0});
    EXPECT_EQ(r.programmedCards(), std::vector<size_t>{0});
    EXPECT_EQ(r.logger->count(complete), 1);
}

TEST(UnattendedRun, DoesNotEndWithNothingToDoWhileADigestIsPending)
{
    tarn::ScopedSettings settings{{.autoUpdate = true}};
    HeldDigests held;
    TickedRig r([](AppEnvironment& env) { libraryFile(env.home.support(), "D40E0303A.bin"); });
    r.card(3, 2);
    ASSERT_TRUE(r.tickUntil([&] { return r.handedOver(); }));
    r.tickIdle();
    EXPECT_TRUE(r.quit.codes.empty());
    EXPECT_FALSE(r.logger->containsSubstring("AUTOUPDATE: no device needs programming."));

    held.let(1);
    ASSERT_TRUE(r.tickUntil([&] { return ! r.quit.codes.empty(); }));
    EXPECT_EQ(r.quit.codes, std::vector<int>{0});
    EXPECT_EQ(r.programmedCards(), std::vector<size_t>{0});
    EXPECT_FALSE(r.logger->containsSubstring("AUTOUPDATE: no device needs programming."));
}

// The first scan: before its rows are handed over there is no row to
// pick, which is not a run with nothing to do.
TEST(UnattendedRun, WaitsForTheScan)
{
    tarn::ScopedSettings settings{{.autoUpdate = true}};
    Rig r;
    r.card(3, 2);
    r.offer(kDgx40, 3, 3);
    r.mc->applyLocalDigests();
    ASSERT_FALSE(r.mc->model().library.hashing());
    r.mc->settleAutomaticRun(); // no scan yet
    EXPECT_TRUE(r.quit.codes.empty());
    r.mc->scanDevices();
    r.mc->settleAutomaticRun(); // a scan that has not handed over
    EXPECT_TRUE(r.quit.codes.empty());
    EXPECT_EQ(r.mc->model().programmingThread, nullptr);
    r.run();
    EXPECT_EQ(r.quit.codes, std::vector<int>{0});
    EXPECT_EQ(r.programmedCards(), std::vector<size_t>{0});
}

// A catalogue that has not arrived may still change the offers: no job
// starts while it downloads, however long, and the run goes on once the
// download has ended.
TEST(UnattendedRun, PicksItsRowOnlyOnceTheCatalogueDownloadHasEnded)
{
    tarn::ScopedSettings settings{{.autoUpdate = true}};
    HeldDigests held;
    std::unique_ptr<tarn::test::StallingCatalogueServer> stalling;
    TickedRig r(
        [&](AppEnvironment& env) {
            stalling = std::make_unique<tarn::test::StallingCatalogueServer>();
            env.serveFrom(stalling->base());
            libraryFile(env.home.support(), "D40E0303A.bin");
        },
        false);
    r.card(3, 2);
    ASSERT_EQ(r.mc->model().downloadSlot->kind(), tarn::app::DownloadKind::catalogue);
    // The file's digest becomes known after the hand-over, while the
    // catalogue is still on its way: the row is refilled and evaluated.
    ASSERT_TRUE(r.tickUntil([&] { return r.handedOver(); }));
    held.let(1);
    ASSERT_TRUE(r.tickUntil([&] { return r.digestKnown("D40E0303A.bin"); }));
    r.tickIdle(300);
    EXPECT_EQ(r.mc->model().programmingThread, nullptr);
    EXPECT_TRUE(r.quit.codes.empty());
    ASSERT_EQ(r.mc->model().downloadSlot->kind(), tarn::app::DownloadKind::catalogue);

    r.mc->cancelDownload();
    ASSERT_TRUE(r.tickUntil([&] { return ! r.quit.codes.empty(); }));
    EXPECT_EQ(r.quit.codes, std::vector<int>{0});
    EXPECT_EQ(r.programmedCards(), std::vector<size_t>{0});
}

//==============================================================================
// A driver this program refuses: no device is programmed through it.
class OldDriver : public ::testing::Test, protected Rig
{
};

TEST_F(OldDriver, EndsAnUnattendedRunAtOnceWithoutAJob)
{
    CaseSettings settings{runSettings, {.autoUpdate = true}};
    card(3, 2).registers[{246, 0}] = driverVersion(1, 0, 58, 6);
    offer(kDgx40, 3, 3);
    prompter.holdDismissals = true; // nobody reads the notice

    tarn::test::scanNow(*mc);
    EXPECT_EQ(quit.codes, std::vector<int>{1});
    EXPECT_TRUE(logger->contains("AUTOUPDATE: the Tarn driver is refused; no device is programmed.  Closing application."));
    ASSERT_EQ(mc->model().session.rows.size(), 1u);

    run();
    mc->updateDeviceStatus();
    EXPECT_EQ(mc->model().programmingThread, nullptr);
    EXPECT_EQ(driver.adapter(0).card->handOvers, 0);
    EXPECT_EQ(quit.codes, std::vector<int>{1});
}

TEST_F(OldDriver, AcceptsNoProgrammingStartWhileItsNoticeStands)
{
    int quits = 0;
    mc->model().quitRequest = [&] { ++quits; };
    card(3, 2).registers[{246, 0}] = driverVersion(0, 9, 0, 0);
    offer(kDgx40, 3, 3);
    prompter.holdDismissals = true;
    tarn::test::scanNow(*mc);
    ASSERT_EQ(prompter.shown.size(), 1u);
    prompter.holdDismissals = false; // any later question is answered OK at once

    mc->updateDeviceStatus();
    DeviceRow& row = *mc->model().session.rows.front();
    ASSERT_EQ(row.shown.buttonText, "Update");
    mc->buttonClicked(row);
    ASSERT_TRUE(tarn::test::settlePress(*mc));
    EXPECT_EQ(mc->model().programmingThread, nullptr);
    EXPECT_EQ(prompter.shown.size(), 1u); // no check or confirmation was even shown
    mc->startProgrammingJob(row);         // nor does a start that had already passed them
    EXPECT_EQ(mc->model().programmingThread, nullptr);
    EXPECT_EQ(logger->count("Programming not started: this application requires a newer version of the Tarn driver."),
              2);
    EXPECT_EQ(driver.adapter(0).card->handOvers, 0);
    EXPECT_TRUE(quit.codes.empty());

    prompter.dismissPending();
    EXPECT_EQ(quits, 1);
}

} // namespace
