// The unattended run (AUTOUPDATE): which row gets its one job, and how the
// run ends, on PCI Express cards of the simulated driver: the real scan, row
// evaluation, button press, start, worker and job monitor, driven on the
// model without a window. The cards answer on the worker's thread, so the
// run is on the manual clock.
#include "tests/app/model/AppModelTestAccess.h"
#include "app/model/AppModel.h"

#include "app/library/FileDigest.h"
#include "app/library/FirmwareLibrary.h"
#include "app/programming/AutoUpdate.h"
#include "app/routes/ProgrammingThread.h"
#include "app/scan/TransportFactory.h"
#include "base/Clock.h"
#include "base/Settings.h"
#include "device/DeviceIdentity.h"
#include "device/MidiInterface.h"
#include "device/MixerAPI.h"
#include "device/WeftTransport.h"
#include "platform/driver/DriverUserClient.h"
#include "sim/SimDriver.h"
#include "sim/SimPcieCard.h"
#include "tests/app/downloads/DownloadTestSupport.h"
#include "tests/app/library/LibraryOffers.h"
#include "tests/app/model/ModelTestSupport.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/ScriptedBoxes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace tarn::test;
using tarn::app::AppModel;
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
    std::unique_ptr<CMidiInterface> makeMidiPort(tarn::Clock&) override { return nullptr; }
    std::unique_ptr<CWeftTransport> makeMidiWeft() override { return nullptr; }
};

constexpr uint8_t kDgx40 = 40;   // family of the DGX40e card, kind 0x28
constexpr uint8_t kM48 = 51;     // family of the M48 card, kind 0x33
const uint16_t kDate = tarn::device::firmwareDateWord(2020, 6, 8);
const char* const kDateText = "Jun 08, 2020";

// The services of a model on a simulated driver, built on the test's stack.
struct CardServices
{
    // run: the command line's settings; serverBase: where the downloads go.
    explicit CardServices(tarn::Settings run = {}, const std::string& serverBase = kRefusedBaseAddress)
        : settings(run),
          services{clock, prompter, keys, quit, transports, driver, settings, {support.path(), {}},
                   testDownloads(support.path(), downloads.path(), serverBase), {"en", "US", "en-US"}, {}}
    {
    }

    // A firmware file of the library, as a download would have left it.
    void libraryFile(const char* name)
    {
        const Bytes bytes = fileBytes(4096);
        support.path().getChildFile(name).replaceWithData(bytes.data(), bytes.size());
    }

    ScratchFolder support{"UnattendedSupport"};
    ScratchFolder downloads{"UnattendedDownloads"};
    // The model's clock, which its scan, devices, worker and job monitor
    // read, and the simulated driver's.
    tarn::ManualClock clock{1000, 1};
    ScriptedBoxes prompter;
    HeldKeys keys;
    QuitCodes quit;
    tarn::sim::SimDriver driver{clock};
    CardsOnly transports;
    tarn::Settings settings;
    tarn::app::AppServices services;
};

// A model on the simulated driver's cards; the test plays the timer's part.
struct Rig : CardServices
{
    // libraryFiles: firmware files in the support folder before the model
    // lists it. By default the downloads go to a loopback port where nothing
    // listens: the construction's catalogue request fails at once, and is
    // settled here.
    explicit Rig(tarn::Settings run = {}, const std::vector<const char*>& libraryFiles = {},
                 const std::string& serverBase = kRefusedBaseAddress)
        : CardServices(run, serverBase)
    {
        for (const char* name : libraryFiles)
            libraryFile(name);
        model = std::make_unique<AppModel>(services);
        takeOverListing(*model);
        logger = std::make_unique<CapturingLogger>();
        if (serverBase == kRefusedBaseAddress)
            EXPECT_TRUE(settleDownloads(*model));
    }
    ~Rig()
    {
        runJobToItsEnd(*model, nullptr);
        logger.reset();
        model.reset();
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
        FirmwareEntry& e = addLibraryOffer(modelState(*model).firmwareEntries, support.path(), family, high, low, pcb, 4096);
        e.setDateText(kDateText);
        if (! intact)
            e.expectedDigest[0] ^= 0xFF;
        return e;
    }

    // The timer's part of a run: the first scan, then the settling of the
    // run once the catalogue download is over, then the job's ticks until
    // the run asks to quit.
    void run()
    {
        scanNow(*model);
        model->settleAutomaticRun();
        for (int i = 0; i < 20000 && quit.codes.empty(); ++i)
        {
            juce::Thread::sleep(1);
            model->takePressCheck();
            model->tickJob();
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

    size_t cards = 0;
    std::unique_ptr<AppModel> model;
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
        Rig r({.autoUpdate = true, .serialNumber = c.serialNumber});
        c.devicesAndOffers(r);
        r.run();
        EXPECT_EQ(r.quit.codes, std::vector<int>{c.exitCode});
        EXPECT_EQ(r.programmedCards(), c.programmed);
        for (const char* line : c.logged)
            EXPECT_EQ(r.logger->countContaining(line), 1) << line;
        // Nothing else starts once the run has ended, whatever is evaluated.
        r.model->updateDeviceStatus();
        r.model->settleAutomaticRun();
        EXPECT_EQ(r.model->worker(), nullptr);
        EXPECT_EQ(r.quit.codes.size(), 1u);
    }
}

// The run decides only once every input is known: not while the local
// files are still being listed (the catalogue is not even asked for then),
// and not while a catalogue is being read (here the kept one, as the
// download is refused at once), even with the scan over.
TEST(UnattendedRun, WaitsForTheLocalListingAndTheCataloguesReading)
{
    CardServices doubles({.autoUpdate = true});
    const juce::File support = doubles.support.path();
    ASSERT_TRUE(support.createDirectory());
    ASSERT_TRUE(support.getChildFile("TarnFirmware.xml").replaceWithText("<TarnFirmware Version=\"1.0.0\"/>"));
    auto model = std::make_unique<AppModel>(doubles.services);

    ASSERT_TRUE(modelState(*model).library.listing());
    model->settleAutomaticRun();
    EXPECT_TRUE(doubles.quit.codes.empty());

    ASSERT_TRUE(takeOverListing(*model));
    scanNow(*model);
    // The transfer's end starts the reading; the poll after that takes it.
    for (int i = 0; i < 10000 && modelState(*model).downloadSlot->busy(); ++i)
    {
        juce::Thread::sleep(1);
        model->completeDownload();
    }
    ASSERT_FALSE(modelState(*model).downloadSlot->busy());
    ASSERT_TRUE(modelState(*model).downloadSlot->readingCatalogue());
    model->settleAutomaticRun();
    EXPECT_TRUE(doubles.quit.codes.empty());

    ASSERT_TRUE(settleDownloads(*model));
    model->settleAutomaticRun();
    EXPECT_EQ(doubles.quit.codes, std::vector<int>{0});
    model.reset();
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
    HeldDigests() : previous(tarn::app::AppModelTestAccess::localFileHasher())
    {
        allowed = 0;
        tarn::app::AppModelTestAccess::localFileHasher() = &hash;
    }
    ~HeldDigests()
    {
        let(1000);
        tarn::app::AppModelTestAccess::localFileHasher() = previous;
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
            model->tick();
        }
        return done();
    }
    // A few more ticks, in which nothing may be decided.
    void tickIdle(int ticks = 50)
    {
        for (int i = 0; i < ticks; ++i)
        {
            juce::Thread::sleep(1);
            model->tick();
        }
    }
    bool handedOver() { return ! model->rows().empty() && ! model->scanRunning(); }
    bool digestKnown(const char* file)
    {
        for (const auto& e : modelState(*model).firmwareEntries)
            if (e->fileName() == file)
                return ! e->digestPending;
        return false;
    }
};

TEST(UnattendedRun, PicksItsRowOnlyOnceTheLocalDigestsAreKnown)
{
    const char* const complete = "PROGRAMSTATUS_COMPLETE: AUTOUPDATE closing application.";
    HeldDigests held;
    // Row 1 (the M48) has its file in the library, but the DGX40e's of row
    // 2 sorts, and so is hashed, first.
    TickedRig r({.autoUpdate = true}, {"D40E0303A.bin", "MXX00303A.bin"});
    r.card(3, 2, 0x33, 1);
    r.card(3, 2);
    held.let(1);
    ASSERT_TRUE(r.tickUntil([&] { return r.handedOver() && r.digestKnown("D40E0303A.bin"); }));
    ASSERT_FALSE(r.digestKnown("MXX00303A.bin"));
    r.tickIdle();
    EXPECT_EQ(r.model->worker(), nullptr);
    EXPECT_TRUE(r.quit.codes.empty());
    // Row 2's file is offered, and would be taken if the run did not wait.
    ASSERT_NE(r.model->rows()[1]->selectedFirmware, nullptr);
    EXPECT_EQ(r.model->rows()[1]->selectedFirmware->fileName(), "D40E0303A.bin");

    held.let(1);
    ASSERT_TRUE(r.tickUntil([&] { return ! r.quit.codes.empty(); }));
    EXPECT_EQ(r.quit.codes, std::vector<int>{0});
    EXPECT_EQ(r.programmedCards(), std::vector<size_t>{0});
    EXPECT_EQ(r.logger->count(complete), 1);
}

// Not an unattended run: the local files' digests come in one by one over
// the timer's ticks after the row is listed. Each file joins the row's
// choices once, behind the others (the list grows with the files, not with
// the ticks), a newer one is selected, and a choice of the user's stays
// when an older one arrives.
TEST(UnattendedRun, LocalOffersJoinTheRowOnceEachAsTheirDigestsArrive)
{
    HeldDigests held;
    // Listed in name order: 3.3, 3.4, then 3.0 (the number at its place is 3).
    TickedRig r({}, {"D40E0303A.bin", "D40E0304A.bin", "D40E3ZZZA.bin"});
    r.card(3, 2);
    ASSERT_TRUE(r.tickUntil([&] { return r.handedOver(); }));
    DeviceRow& row = *r.model->rows()[0];
    const int fills = row.shown.fills;
    const auto entryOf = [&](const char* file) {
        for (const auto& e : modelState(*r.model).firmwareEntries)
            if (e->fileName() == file)
                return e.get();
        return static_cast<FirmwareEntry*>(nullptr);
    };
    const auto itemTexts = [&] {
        std::vector<juce::String> texts;
        for (size_t p = row.shown.firstItem; p < row.firmwareChoices.size(); ++p)
        {
            const auto item = tarn::app::choiceItem(row.firmwareChoices, p);
            texts.push_back(item.text + "#" + juce::String(item.id - tarn::app::kFirstChoiceId));
        }
        return texts;
    };

    held.let(1);
    ASSERT_TRUE(r.tickUntil([&] { return r.digestKnown("D40E0303A.bin"); }));
    r.tickIdle();
    EXPECT_EQ(row.firmwareChoices, std::vector<FirmwareEntry*>{entryOf("D40E0303A.bin")});
    EXPECT_EQ(row.selectedFirmware, entryOf("D40E0303A.bin"));

    held.let(1);
    ASSERT_TRUE(r.tickUntil([&] { return r.digestKnown("D40E0304A.bin"); }));
    r.tickIdle();
    EXPECT_EQ(row.firmwareChoices, (std::vector<FirmwareEntry*>{entryOf("D40E0303A.bin"), entryOf("D40E0304A.bin")}));
    EXPECT_EQ(row.selectedFirmware, entryOf("D40E0304A.bin")); // newer
    r.model->choose(row.id, tarn::app::kFirstChoiceId);        // the user picks 3.3
    ASSERT_EQ(row.selectedFirmware, entryOf("D40E0303A.bin"));

    held.let(1);
    ASSERT_TRUE(r.tickUntil([&] { return ! modelState(*r.model).library.hashing(); }));
    r.tickIdle();
    EXPECT_EQ(row.firmwareChoices, (std::vector<FirmwareEntry*>{entryOf("D40E0303A.bin"), entryOf("D40E0304A.bin"),
                                                                 entryOf("D40E3ZZZA.bin")}));
    EXPECT_EQ(itemTexts(), (std::vector<juce::String>{"3.3#0", "3.4#1", "3.0#2"}));
    EXPECT_EQ(row.shown.fills, fills); // added to, never refilled
    EXPECT_EQ(row.selectedFirmware, entryOf("D40E0303A.bin"));
    EXPECT_EQ(row.shown.selectedId, tarn::app::kFirstChoiceId);
    EXPECT_EQ(row.shown.buttonText, "Update");
}

TEST(UnattendedRun, DoesNotEndWithNothingToDoWhileADigestIsPending)
{
    HeldDigests held;
    TickedRig r({.autoUpdate = true}, {"D40E0303A.bin"});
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
    Rig r({.autoUpdate = true});
    r.card(3, 2);
    r.offer(kDgx40, 3, 3);
    r.model->applyLocalDigests();
    ASSERT_FALSE(modelState(*r.model).library.hashing());
    r.model->settleAutomaticRun(); // no scan yet
    EXPECT_TRUE(r.quit.codes.empty());
    r.model->scanDevices();
    r.model->settleAutomaticRun(); // a scan that has not handed over
    EXPECT_TRUE(r.quit.codes.empty());
    EXPECT_EQ(r.model->worker(), nullptr);
    r.run();
    EXPECT_EQ(r.quit.codes, std::vector<int>{0});
    EXPECT_EQ(r.programmedCards(), std::vector<size_t>{0});
}

// Once a scan has handed its rows over, a rescan may still change them, and
// a listing of the local files again may still bring offers: the run decides
// nothing while either runs, and goes on once both have ended.
TEST(UnattendedRun, DecidesNothingWhileARescanRunsOrTheLocalFilesAreListed)
{
    Rig r({.autoUpdate = true});
    r.card(3, 2);
    r.offer(kDgx40, 3, 3);
    r.model->applyLocalDigests();
    scanNow(*r.model);
    ASSERT_EQ(r.model->rows().size(), 1u);

    r.model->scanDevices();
    ASSERT_TRUE(r.model->scanRunning());
    r.model->settleAutomaticRun(); // a rescan after the hand-over
    EXPECT_TRUE(r.quit.codes.empty());
    EXPECT_TRUE(modelState(*r.model).unattended.waiting());
    ASSERT_TRUE(finishScan(*r.model));

    r.model->listLocalFirmware();
    ASSERT_TRUE(modelState(*r.model).library.listing());
    r.model->settleAutomaticRun(); // the files listed again
    EXPECT_TRUE(r.quit.codes.empty());
    EXPECT_TRUE(modelState(*r.model).unattended.waiting());
    EXPECT_EQ(r.model->worker(), nullptr);
    ASSERT_TRUE(takeOverListing(*r.model));
    ASSERT_TRUE(finishScan(*r.model)); // the digests

    r.run();
    EXPECT_EQ(r.quit.codes, std::vector<int>{0});
    EXPECT_EQ(r.programmedCards(), std::vector<size_t>{0});
}

// A catalogue that has not arrived may still change the offers: no job
// starts while it downloads, however long, and the run goes on once the
// download has ended.
TEST(UnattendedRun, PicksItsRowOnlyOnceTheCatalogueDownloadHasEnded)
{
    HeldDigests held;
    // Headers and a few bytes of the body, then nothing: the catalogue
    // download stays in flight.
    MisbehavingServer stalling("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", "<?xml", true);
    TickedRig r({.autoUpdate = true}, {"D40E0303A.bin"}, stalling.base());
    r.card(3, 2);
    ASSERT_EQ(modelState(*r.model).downloadSlot->kind(), tarn::app::DownloadKind::catalogue);
    // The file's digest becomes known after the hand-over, while the
    // catalogue is still on its way: the row is refilled and evaluated.
    ASSERT_TRUE(r.tickUntil([&] { return r.handedOver(); }));
    held.let(1);
    ASSERT_TRUE(r.tickUntil([&] { return r.digestKnown("D40E0303A.bin"); }));
    r.tickIdle(300);
    EXPECT_EQ(r.model->worker(), nullptr);
    EXPECT_TRUE(r.quit.codes.empty());
    ASSERT_EQ(modelState(*r.model).downloadSlot->kind(), tarn::app::DownloadKind::catalogue);

    r.model->cancelDownload();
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
    settings = {.autoUpdate = true};
    card(3, 2).registers[{246, 0}] = driverVersion(1, 0, 58, 6);
    offer(kDgx40, 3, 3);
    prompter.holdDismissals = true; // nobody reads the notice

    scanNow(*model);
    EXPECT_EQ(quit.codes, std::vector<int>{1});
    EXPECT_TRUE(logger->contains("AUTOUPDATE: the Tarn driver is refused; no device is programmed.  Closing application."));
    ASSERT_EQ(model->rows().size(), 1u);

    run();
    model->updateDeviceStatus();
    EXPECT_EQ(model->worker(), nullptr);
    EXPECT_EQ(driver.adapter(0).card->handOvers, 0);
    EXPECT_EQ(quit.codes, std::vector<int>{1});
}

TEST_F(OldDriver, AcceptsNoProgrammingStartWhileItsNoticeStands)
{
    int quits = 0;
    modelState(*model).quitRequest = [&] { ++quits; };
    card(3, 2).registers[{246, 0}] = driverVersion(0, 9, 0, 0);
    offer(kDgx40, 3, 3);
    prompter.holdDismissals = true;
    scanNow(*model);
    ASSERT_EQ(prompter.shown.size(), 1u);
    prompter.holdDismissals = false; // any later question is answered OK at once

    model->updateDeviceStatus();
    DeviceRow& row = *model->rows().front();
    ASSERT_EQ(row.shown.buttonText, "Update");
    model->buttonClicked(row);
    ASSERT_TRUE(settlePress(*model));
    EXPECT_EQ(model->worker(), nullptr);
    EXPECT_EQ(prompter.shown.size(), 1u); // no check or confirmation was even shown
    model->startProgrammingJob(row, {});     // nor does a start that had already passed them
    EXPECT_EQ(model->worker(), nullptr);
    EXPECT_EQ(logger->count("Programming not started: this application requires a newer version of the Tarn driver."),
              2);
    EXPECT_EQ(driver.adapter(0).card->handOvers, 0);
    EXPECT_TRUE(quit.codes.empty());

    prompter.dismissPending();
    EXPECT_EQ(quits, 1);
}

} // namespace
