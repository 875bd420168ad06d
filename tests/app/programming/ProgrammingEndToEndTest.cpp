// The whole road on the demonstration's devices: the scan finds them, the
// start loads the demo library's file, the row's worker programs the
// simulated device through the real transport (the driver's MIDI tunnel,
// the system MIDI port, the driver's PCI Express hand-over, the Rook's
// command register), and the timer's job handling ends the row "Complete".
#include "DemoDevices.h"
#include "DemoTransports.h"

#include "app/rows/DeviceRow.h"
#include "app/library/FirmwareLibrary.h"
#include "app/view/MainComponent.h"
#include "app/routes/ProgrammingThread.h"
#include "base/Settings.h"
#include "platform/desktop/Paths.h"
#include "platform/driver/DriverUserClient.h"
#include "sim/SimDriver.h"
#include "sim/SimPcieCard.h"
#include "sim/SimRook.h"
#include "sim/SimSysExDevice.h"
#include "app/model/CommandLine.h"
#include "base/Settings.h"
#include "tests/app/AppTestDoubles.h"
#include "tests/app/programming/ProgrammingStartSupport.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/ScriptedPrompter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>
#include <functional>
#include <optional>

using namespace tarn::test;

namespace
{

class DemoRoad : public ::testing::Test
{
protected:
    DemoRoad()
    {
        tarn::demo::writeDemoFirmwareLibrary(env.home.support());
        // The demo's services, with the test's boxes, keys and quit; each job
        // switches their clock, which the workers and the driver read.
        env.parts.clock = &switchedClock;
        env.parts.settings = &run;
        env.parts.prompter = &prompter;
        env.parts.heldKeys = &keys;
        env.parts.quit = &quit;
        env.parts.driver = driver.get();
        env.parts.transports = &transports;
        mc = std::make_unique<MainComponent>(env.services());
        mc->stopTimer();
        tarn::test::takeOverListing(*mc);
        mc->setSize(1024, 760);
        logger = std::make_unique<CapturingLogger>();
        tarn::test::scanNow(*mc);
        // The choice boxes' change notices are delivered as the window's loop would.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        mc->updateDeviceStatus();
    }
    ~DemoRoad() override
    {
        logger.reset();
        mc.reset();
    }

    // The row of that name, else the first whose name contains it.
    DeviceRow* row(const juce::String& name)
    {
        for (const auto& r : mc->model().session.rows)
            if (r->name == name)
                return r.get();
        for (const auto& r : mc->model().session.rows)
            if (r->name.contains(name))
                return r.get();
        return nullptr;
    }

    // The padded image the row's job was given.
    Bytes image(const DeviceRow& r) const
    {
        const auto* p = r.firmwareFile.data();
        return Bytes(p, p + r.firmwareFile.size());
    }

    // Starts the row's offer as the button does after the digest check,
    // then runs the timer's job handling until the job is gone. Returns the
    // row's end text; snapshots go to TARN_SCREENSHOT_DIR when it is set.
    // The job runs on the manual clock when its device answers on the
    // worker's own thread (the driver's tunnel, its cards and the Rook);
    // the system MIDI service delivers on a thread of its own, against
    // whose pace a manual clock's waits would run out, so a job on the MIDI
    // port keeps the real clock.
    juce::String program(DeviceRow& r, const juce::String& shotName = {})
    {
        EXPECT_EQ(r.shown.buttonText, "Update") << r.name;
        EXPECT_NE(r.selectedFirmware, nullptr);
        const RealClockAfter realClockAfter{switchedClock};
        tarn::ManualClock* clock = nullptr;
        if (r.kind != ROW_KIND_MIDI_PORT)
            clock = &onManualClock();
        // The file as the press reads it: once, from one descriptor.
        mc->model().checkedFirmware = std::make_shared<tarn::app::FileRead>(tarn::app::FirmwareFileReader().load(
            env.home.support().getChildFile(r.selectedFirmware->fileName).getFullPathName().toStdString()));
        mc->model().programmingStart(r);
        EXPECT_NE(mc->model().programmingThread, nullptr) << r.name;
        if (onStarted)
            onStarted(r);
        bool shot = false;
        const bool ended = runJobToItsEnd(*mc, clock, [&] {
            EXPECT_FALSE(mc->quitAllowed()); // a quit waits for the job
            if (! shot && r.progress > 0.3)
            {
                shot = true;
                snapshot(shotName + "-during");
            }
        });
        EXPECT_TRUE(ended) << r.name << " did not end";
        EXPECT_EQ(mc->model().programmingThread, nullptr) << r.name << " did not end";
        EXPECT_TRUE(mc->quitAllowed());
        snapshot(shotName + "-after");
        return r.shown.buttonText;
    }

    // The services and the driver keep the real clock again once it goes.
    struct RealClockAfter
    {
        SwitchedClock& time;
        ~RealClockAfter() { time.pointAt(nullptr); }
    };
    // Points the services and the driver at the manual clock, which starts
    // from the real clock's time, so that time never runs back.
    tarn::ManualClock& onManualClock()
    {
        if (! manualClock)
            manualClock.emplace(tarn::SystemClock().nowMs());
        switchedClock.pointAt(&*manualClock);
        return *manualClock;
    }

    void snapshot(const juce::String& name)
    {
        const char* dir = std::getenv("TARN_SCREENSHOT_DIR");
        if (dir == nullptr || name.startsWith("-"))
            return;
        // The bars show their value on their own timer.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(80);
        const juce::Image img = mc->createComponentSnapshot(mc->getLocalBounds());
        juce::File file = juce::File(dir).getChildFile(name + ".png");
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat().writeImageToStream(img, out);
    }

    static bool bankHolds(const tarn::sim::SimSysExDevice& d, const Bytes& padded, uint32_t length)
    {
        const size_t whole = (length + 127) / 128 * 128;
        const Bytes want(padded.begin(), padded.begin() + static_cast<std::ptrdiff_t>(whole));
        return d.Prom(0, whole) == want || d.Prom(1, whole) == want;
    }

    AppEnvironment env;
    SwitchedClock switchedClock;
    tarn::Settings run; // the run's settings, which a case may change
    ScriptedPrompter prompter;
    FakeModifierKeys keys;
    RecordingQuit quit;
    std::unique_ptr<tarn::sim::SimDriver> driver = tarn::demo::makeDemoDriver(switchedClock);
    tarn::demo::DemoTransportFactory transports;
    std::unique_ptr<MainComponent> mc;
    std::unique_ptr<CapturingLogger> logger;
    // The programming's clock, made at the first job that runs on it.
    std::optional<tarn::ManualClock> manualClock;
    // Runs once a job has started.
    std::function<void(DeviceRow&)> onStarted;
};

} // namespace

TEST_F(DemoRoad, SysExDevicesOnTheTunnelAndTheMidiPortEndCompleteWithTheImageInTheirProm)
{
    struct Case
    {
        const char* name;
        std::function<tarn::sim::SimSysExDevice&()> sim;
    };
    const Case cases[] = {
        {"Cantor 16-TB", [&]() -> tarn::sim::SimSysExDevice& { return *driver->adapter(3).midiDevice; }},
        {"Duma-TB3", [&]() -> tarn::sim::SimSysExDevice& { return *driver->adapter(4).midiDevice; }},
        {"Cantor 8", [&]() -> tarn::sim::SimSysExDevice& { return transports.midiCantor(); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DeviceRow* r = nullptr;
        for (const auto& each : mc->model().session.rows)
            if (each->name == c.name || (juce::String(c.name) == "Cantor 8" && each->kind == 2))
                r = each.get();
        ASSERT_NE(r, nullptr);
        const juce::String shot = juce::String(c.name).removeCharacters(" ()-");
        EXPECT_EQ(program(*r, shot), "Complete");
        EXPECT_TRUE(bankHolds(c.sim(), image(*r), r->imageLength));
        EXPECT_GT(r->imageLength, 0u);
    }
    EXPECT_TRUE(prompter.shown.size() >= 3u);
    EXPECT_TRUE(quit.codes.empty());
}

// A remote start clears register 34 of an open Cantor(k) or Duma on the
// device itself, not only in the host's image of its registers; other
// devices get no such write.
TEST_F(DemoRoad, ARemoteStartWritesRegister34ToAnOpenCantorKOrDuma)
{
    struct Case
    {
        const char* name;
        uint16_t adapter;
        bool written;
    };
    const Case cases[] = {{"Duma-TB3", 4, true}, {"Cantor(k)-TB", 6, true}, {"Cantor 16-TB", 3, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DeviceRow* r = row(c.name);
        ASSERT_NE(r, nullptr);
        ASSERT_NE(r->device, nullptr);
        ASSERT_TRUE(r->device->IsConnectionOpen());
        if (r->selectedFirmware == nullptr) // the demo's library has no file for it
        {
            addLibraryOffer(mc->model(), r->familyId, r->revisionHigh, r->revisionLow + 1, r->pcbRevision, 4096);
            mc->updateFirmwareChoices(*r);
        }
        ASSERT_NE(r->selectedFirmware, nullptr);
        auto& sim = *driver->adapter(c.adapter).midiDevice;
        sim.clearReceived();
        prompter.answers = {false, false, false}; // every question cancelled: no job
        mc->model().programmingStart(*r);
        EXPECT_EQ(mc->model().programmingThread, nullptr);
        const auto writes = sim.registerWrites();
        const bool written = std::find(writes.begin(), writes.end(), std::pair<uint16_t, uint8_t>{34, 0}) != writes.end();
        EXPECT_EQ(written, c.written);
    }
}

// The serial number a Rook job writes is the worker's until the worker is
// deleted; the row takes it then, before the next scan reads the card.
TEST_F(DemoRoad, ASerialNumberTheRookJobWroteReachesItsRowOnceTheWorkerIsGone)
{
    const uint32_t serial = tarn::app::packSerialNumber("6117051234");
    CaseSettings settings{run, {.serialNumber = serial}};
    DeviceRow* rook = row("Rook");
    ASSERT_NE(rook, nullptr);
    rook->serialNumber = DeviceRow::serialInvalid; // as a card that has none yet
    mc->updateDeviceStatus();
    EXPECT_EQ(program(*rook), "Complete");
    EXPECT_EQ(driver->adapter(2).rook->StoredSerialNumber(), serial);
    EXPECT_EQ(rook->serialNumber, serial);
}

TEST_F(DemoRoad, PciExpressCardAndRookEndCompleteWithTheImageInTheirProm)
{
    DeviceRow* card = row("M48");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(program(*card, "M48"), "Complete");
    const auto& sim = *driver->adapter(0).card;
    const Bytes cardImage = image(*card);
    const std::span<const uint8_t> read(cardImage.data(), card->imageLength);
    EXPECT_TRUE(sim.PromHolds(0, read) || sim.PromHolds(1, read));

    DeviceRow* rook = row("Rook");
    ASSERT_NE(rook, nullptr);
    EXPECT_EQ(program(*rook, "Rook"), "Complete");
    const auto& rookSim = *driver->adapter(2).rook;
    EXPECT_TRUE(rookSim.PromHolds(0, image(*rook)) || rookSim.PromHolds(1, image(*rook)));
    EXPECT_TRUE(rookSim.badPackets.empty());
}

TEST_F(DemoRoad, UnattendedRunProgramsOneRowAndClosesWithItsOutcome)
{
    // Before the catalogue the demo's rows offer its library's files: the
    // first row (the M48 card) a newer one, the Duma-TB3 an older one.
    struct Case
    {
        const char* what;
        uint32_t serialNumber;
        bool cardFails;
        int exitCode;
    };
    const Case cases[] = {
        {"the job completes", 0, false, 0},
        {"SN= still programs one row", 0x1A1454D2, false, 0},
        {"the job fails", 0, true, 1},
    };
    auto& cardSim = *driver->adapter(0).card;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CaseSettings settings{run, {.autoUpdate = true, .serialNumber = c.serialNumber}};
        // A fresh run on the devices the last one left.
        cardSim.timeline = c.cardFails ? std::vector<tarn::sim::SimPcieCard::Step>{{0, 1, 0}, {300, 2, 3, true}}
                                       : tarn::sim::SimPcieCard::NormalTimeline();
        quit.codes.clear();
        prompter.shown.clear();
        const int handOvers = cardSim.handOvers;
        auto& duma = *driver->adapter(4).midiDevice;
        const Bytes dumaProms[2] = {duma.Prom(0, 4096), duma.Prom(1, 4096)};
        // The rows' evaluations after the scan (as their choice boxes'
        // change notices run them) start nothing; the timer's settle, with
        // the scan handed over and the catalogue and digests done, does.
        mc->model().automaticRun = {};
        tarn::test::scanNow(*mc);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        EXPECT_EQ(mc->model().programmingThread, nullptr);
        ASSERT_TRUE(tarn::test::settleDownloads(*mc));
        // The card answers on the worker's thread: its job runs on the manual clock.
        const RealClockAfter realClockAfter{switchedClock};
        tarn::ManualClock& clock = onManualClock();
        mc->settleAutomaticRun();
        ASSERT_TRUE(tarn::test::settlePress(*mc)); // the press reads its file on a thread of its own
        EXPECT_NE(mc->model().programmingThread, nullptr);
        // The card's job ends on its worker; the tick that follows ends the run.
        EXPECT_TRUE(runJobToItsEnd(*mc, &clock));
        ASSERT_EQ(quit.codes, std::vector<int>{c.exitCode});
        EXPECT_EQ(mc->model().programmingThread, nullptr);
        EXPECT_EQ(cardSim.handOvers, handOvers + 1);
        for (const auto& r : mc->model().session.rows)
        {
            const bool first = r.get() == mc->model().session.rows.front().get();
            EXPECT_EQ(r->automatic, first ? 1 : 0) << r->name;
            EXPECT_EQ(r->jobEnded, first ? 1 : 0) << r->name;
        }
        EXPECT_EQ(mc->model().session.rows.front()->shown.buttonText, c.exitCode == 0 ? "Complete" : "Error");
        // The Duma-TB3 keeps its firmware.
        EXPECT_EQ(duma.Prom(0, 4096), dumaProms[0]);
        EXPECT_EQ(duma.Prom(1, 4096), dumaProms[1]);
        // Unattended: the start asks nothing; only a failed card's end shows its box.
        for (const auto& shown : prompter.shown)
            EXPECT_FALSE(shown.question) << shown.title;
    }
}

// The job programs the bytes whose digest the start checked: a file that
// changes under its name once the job has started reaches neither the job
// nor the device, and the row keeps what was programmed.
TEST_F(DemoRoad, AJobProgramsTheBytesWhoseDigestWasCheckedEvenIfTheFileChangesAfterTheStart)
{
    struct Case
    {
        const char* name;
        std::function<bool(std::span<const uint8_t>)> holds;
    };
    const Case cases[] = {
        {"Cantor 16-TB",
         [&](std::span<const uint8_t> bytes) {
             const auto& sim = *driver->adapter(3).midiDevice;
             const size_t whole = bytes.size() / 128 * 128; // the packets the sizes below fill
             const Bytes want(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(whole));
             return sim.Prom(0, whole) == want || sim.Prom(1, whole) == want;
         }},
        {"M48",
         [&](std::span<const uint8_t> bytes) {
             const auto& sim = *driver->adapter(0).card;
             return sim.PromHolds(0, bytes) || sim.PromHolds(1, bytes);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DeviceRow* r = row(c.name);
        ASSERT_NE(r, nullptr);
        ASSERT_NE(r->selectedFirmware, nullptr);
        const juce::File file = env.home.support().getChildFile(r->selectedFirmware->fileName);
        juce::MemoryBlock read;
        ASSERT_TRUE(file.loadFileAsData(read));
        const Bytes checked(static_cast<const uint8_t*>(read.getData()),
                            static_cast<const uint8_t*>(read.getData()) + read.getSize());
        ASSERT_EQ(checked.size() % 128, 0u) << "whole packets, so the PROM is compared byte for byte";
        ASSERT_EQ(tarn::app::sha256OfBytes(checked), r->selectedFirmware->expectedDigest);
        Bytes changed = checked;
        for (uint8_t& b : changed)
            b = static_cast<uint8_t>(~b);

        onStarted = [&](DeviceRow&) { ASSERT_TRUE(file.replaceWithData(changed.data(), changed.size())); };
        EXPECT_EQ(program(*r), "Complete");
        onStarted = {};

        juce::MemoryBlock now;
        ASSERT_TRUE(file.loadFileAsData(now));
        EXPECT_EQ(now.getSize(), changed.size());
        EXPECT_EQ(std::memcmp(now.getData(), changed.data(), changed.size()), 0) << "the file did change";
        EXPECT_TRUE(c.holds(checked));
        EXPECT_FALSE(c.holds(changed));
        ASSERT_EQ(r->imageLength, checked.size());
        EXPECT_TRUE(std::equal(checked.begin(), checked.end(), r->image));
    }
}
