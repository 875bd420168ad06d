// The unattended run (AUTOUPDATE): which row gets its one job, and how the
// run ends, on PCI Express cards of the simulated driver: the real scan, row
// evaluation, button press, start, worker and job monitor.
#include "app/MainComponent.h"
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

#include <optional>
#include <vector>

using namespace tarn::test;
using tarn::app::AutomaticRowFacts;

namespace
{

TEST(AutomaticPick, FirstRowWithItsOfferInTheLibraryAndNeverALowerOneWithoutASerialNumber)
{
    // evaluable, offer present, device high and low, offer high and low
    const AutomaticRowFacts newer{true, true, 3, 2, 3, 3};
    const AutomaticRowFacts older{true, true, 7, 5, 7, 2};
    const AutomaticRowFacts current{true, true, 3, 3, 3, 3};
    const AutomaticRowFacts notHere{true, false, 3, 2, 3, 3}; // the offer still needs a download
    const AutomaticRowFacts ended{false, true, 3, 2, 3, 3};   // no offer chosen, or its job has ended
    struct Case
    {
        const char* what;
        std::vector<AutomaticRowFacts> rows;
        bool serialNumber;
        std::optional<size_t> row;
        std::vector<size_t> notLowered;
    };
    const Case cases[] = {
        {"a newer offer", {newer, newer}, false, 0, {}},
        {"an older offer is passed over for the next row", {older, notHere, newer}, false, 2, {0}},
        {"only older offers", {older, older}, false, std::nullopt, {0, 1}},
        {"a current device is programmed again", {current, newer}, false, 0, {}},
        {"SN= on a current device", {current, newer}, true, 0, {}},
        {"SN= may lower", {older, newer}, true, 0, {}},
        {"no offer in the library", {notHere, ended}, false, std::nullopt, {}},
        {"no row", {}, false, std::nullopt, {}},
        {"rows without a usable offer come first", {ended, notHere, newer}, false, 2, {}},
        {"1.100 is the same version as 2.0", {{true, true, 2, 0, 1, 100}}, false, 0, {}},
        {"1.99 is lower than 2.0", {{true, true, 2, 0, 1, 99}}, false, std::nullopt, {0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto pick = tarn::app::pickAutomaticRow(c.rows, c.serialNumber);
        EXPECT_EQ(pick.row, c.row);
        EXPECT_EQ(pick.notLowered, c.notLowered);
    }
}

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
    Rig()
    {
        mc = std::make_unique<MainComponent>();
        mc->stopTimer();
        tarn::test::takeOverListing(*mc);
        logger = std::make_unique<CapturingLogger>();
        EXPECT_TRUE(settleDownloads(*mc)); // the construction's catalogue request fails at once
    }
    ~Rig()
    {
        for (int i = 0; i < 20000 && mc->programmingThread != nullptr; ++i)
        {
            juce::Thread::sleep(1);
            mc->jobMonitor.tick(mc->programmingThread);
        }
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
        FirmwareEntry& e = addLibraryOffer(mc->firmwareEntries, family, high, low, pcb, 4096);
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
            mc->jobMonitor.tick(mc->programmingThread);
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
            EXPECT_TRUE(r.logger->containsSubstring(line)) << line;
        // Nothing else starts once the run has ended, whatever is evaluated.
        r.mc->updateDeviceStatus();
        r.mc->settleAutomaticRun();
        EXPECT_EQ(r.mc->programmingThread, nullptr);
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
    const juce::File support = tarn::desktop::supportFolder();
    ASSERT_TRUE(support.createDirectory());
    ASSERT_TRUE(support.getChildFile("TarnFirmware.xml").replaceWithText("<TarnFirmware Version=\"1.0.0\"/>"));
    auto mc = std::make_unique<MainComponent>();
    mc->stopTimer();

    ASSERT_TRUE(mc->library.listing());
    mc->settleAutomaticRun();
    EXPECT_TRUE(doubles.quit.codes.empty());

    ASSERT_TRUE(takeOverListing(*mc));
    scanNow(*mc);
    // The transfer's end starts the reading; the poll after that takes it.
    for (int i = 0; i < 10000 && mc->downloadSlot->busy(); ++i)
    {
        juce::Thread::sleep(1);
        mc->completeDownload();
    }
    ASSERT_FALSE(mc->downloadSlot->busy());
    ASSERT_TRUE(mc->downloadSlot->readingCatalogue());
    mc->settleAutomaticRun();
    EXPECT_TRUE(doubles.quit.codes.empty());

    ASSERT_TRUE(settleDownloads(*mc));
    mc->settleAutomaticRun();
    EXPECT_EQ(doubles.quit.codes, std::vector<int>{0});
    mc.reset();
}

//==============================================================================
// A driver this program refuses: no device is programmed through it.
class OldDriver : public ::testing::Test, protected Rig
{
};

TEST_F(OldDriver, EndsAnUnattendedRunAtOnceWithoutAJob)
{
    tarn::ScopedSettings settings{{.autoUpdate = true}};
    card(3, 2).registers[{246, 0}] = driverVersion(1, 0, 58, 6);
    offer(kDgx40, 3, 3);
    prompter.holdDismissals = true; // nobody reads the notice

    tarn::test::scanNow(*mc);
    EXPECT_EQ(quit.codes, std::vector<int>{1});
    EXPECT_TRUE(logger->contains("AUTOUPDATE: the Tarn driver is refused; no device is programmed.  Closing application."));
    ASSERT_EQ(mc->session.rows.size(), 1u);

    run();
    mc->updateDeviceStatus();
    EXPECT_EQ(mc->programmingThread, nullptr);
    EXPECT_EQ(driver.adapter(0).card->handOvers, 0);
    EXPECT_EQ(quit.codes, std::vector<int>{1});
}

TEST_F(OldDriver, AcceptsNoProgrammingStartWhileItsNoticeStands)
{
    int quits = 0;
    mc->quitRequest = [&] { ++quits; };
    card(3, 2).registers[{246, 0}] = driverVersion(0, 9, 0, 0);
    offer(kDgx40, 3, 3);
    prompter.holdDismissals = true;
    tarn::test::scanNow(*mc);
    ASSERT_EQ(prompter.shown.size(), 1u);
    prompter.holdDismissals = false; // any later question is answered OK at once

    mc->updateDeviceStatus();
    DeviceRow& row = *mc->session.rows.front();
    ASSERT_EQ(row.actionButton->getButtonText(), "Update");
    mc->buttonClicked(row);
    EXPECT_EQ(mc->programmingThread, nullptr);
    EXPECT_EQ(prompter.shown.size(), 1u); // no check or confirmation was even shown
    mc->startProgrammingJob(row);         // nor does a start that had already passed them
    EXPECT_EQ(mc->programmingThread, nullptr);
    EXPECT_EQ(logger->count("Programming not started: this application requires a newer version of the Tarn driver."),
              2);
    EXPECT_EQ(driver.adapter(0).card->handOvers, 0);
    EXPECT_TRUE(quit.codes.empty());

    prompter.dismissPending();
    EXPECT_EQ(quits, 1);
}

} // namespace
