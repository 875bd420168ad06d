// The whole road on the demonstration's devices, on the model without a
// window: the demo's device set and transports in services on the test's
// stack, the real scan, the start, the worker thread and the job monitor;
// a job whose device answers on the worker's thread runs on the manual
// clock. The roads that the window shows are in
// tests/app/programming/ProgrammingEndToEndTest.cpp.
#include "tests/app/model/AppModelTestAccess.h"
#include "DemoDevices.h"
#include "DemoTransports.h"

#include "app/library/FileDigest.h"
#include "app/library/FirmwareLibrary.h"
#include "app/model/AppModel.h"
#include "app/model/CommandLine.h"
#include "app/rows/DeviceRow.h"
#include "base/Clock.h"
#include "base/Settings.h"
#include "device/MidiDevice.h"
#include "sim/SimDriver.h"
#include "sim/SimPcieCard.h"
#include "sim/SimRook.h"
#include "sim/SimSysExDevice.h"
#include "tests/app/downloads/DownloadTestSupport.h"
#include "tests/app/model/DemoRoadSupport.h"
#include "tests/app/model/ModelTestSupport.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/ScriptedBoxes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

using namespace tarn::test;

namespace
{

class DemoRoad : public ::testing::Test
{
protected:
    // serverBase: where the downloads go; nowhere unless a test serves them.
    explicit DemoRoad(const std::string& serverBase = kRefusedBaseAddress)
        : services{switchedClock, prompter, keys, quit, transports, *driver, run,
                   {support.path(), {}},
                   testDownloads(support.path(), downloads.path(), serverBase),
                   {"en", "US", "en-US"}, {}}
    {
        tarn::demo::writeDemoFirmwareLibrary(support.path());
        model = std::make_unique<tarn::app::AppModel>(services);
        takeOverListing(*model);
        logger = std::make_unique<CapturingLogger>();
        scanNow(*model);
        model->updateDeviceStatus();
    }
    ~DemoRoad() override
    {
        logger.reset();
        model.reset();
    }

    DeviceRow* row(const juce::String& name) { return demoRow(*model, name); }

    // Programs the row's offer (programDemoRow) and returns the row's end
    // text; the job's image is kept in programmed.
    juce::String program(DeviceRow& r)
    {
        programmed = programDemoRow(*model, r, switchedClock, manualClock, onStarted);
        return r.shown.buttonText;
    }
    JobImage programmed;

    ScratchFolder support{"DemoRoadSupport"};
    ScratchFolder downloads{"DemoRoadDownloads"};
    // The clock of the model and the simulators, which a job points at the manual one.
    SwitchedClock switchedClock;
    tarn::Settings run; // the run's settings, which a case may change
    ScriptedBoxes prompter;
    HeldKeys keys;
    QuitCodes quit;
    std::unique_ptr<tarn::sim::SimDriver> driver = tarn::demo::makeDemoDriver(switchedClock);
    tarn::demo::DemoTransportFactory transports;
    tarn::app::AppServices services;
    std::unique_ptr<tarn::app::AppModel> model;
    std::unique_ptr<CapturingLogger> logger;
    // The programming's clock, made at the first job that runs on it.
    std::optional<tarn::ManualClock> manualClock;
    // Runs once a job has started.
    std::function<void(DeviceRow&)> onStarted;
};

} // namespace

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
            addLibraryOffer(*model, r->familyId, r->revisionHigh, r->revisionLow + 1, r->pcbRevision, 4096);
            model->updateFirmwareChoices(*r);
        }
        ASSERT_NE(r->selectedFirmware, nullptr);
        auto& sim = *driver->adapter(c.adapter).midiDevice;
        sim.clearReceived();
        prompter.answers = {false, false, false}; // every question cancelled: no job
        model->startProgramming(pressedAs(*model, *r, *r->selectedFirmware));
        EXPECT_EQ(model->worker(), nullptr);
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
    model->updateDeviceStatus();
    EXPECT_EQ(program(*rook), "Complete");
    EXPECT_EQ(driver->adapter(2).rook->StoredSerialNumber(), serial);
    EXPECT_EQ(rook->serialNumber, serial);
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
        modelState(*model).unattended = tarn::app::UnattendedRun(model->services().settings);
        // The scan on the real clock: the MIDI service and the Weft peers
        // answer on threads of their own.
        scanNow(*model);
        model->updateDeviceStatus();
        EXPECT_EQ(model->worker(), nullptr);
        ASSERT_TRUE(settleDownloads(*model));
        // The card answers on the worker's thread: the run from its pick on
        // is on the manual clock.
        const RealClockAfter realClockAfter{switchedClock};
        tarn::ManualClock& clock = switchedClock.onManualClock(manualClock);
        model->settleAutomaticRun();
        ASSERT_TRUE(settlePress(*model)); // the press reads its file on a thread of its own
        EXPECT_NE(model->worker(), nullptr);
        // The card's job ends on its worker; the tick that follows ends the run.
        EXPECT_TRUE(runJobToItsEnd(*model, &clock));
        ASSERT_EQ(quit.codes, std::vector<int>{c.exitCode});
        EXPECT_EQ(model->worker(), nullptr);
        EXPECT_EQ(cardSim.handOvers, handOvers + 1);
        for (const auto& r : model->rows())
        {
            const bool first = r.get() == model->rows().front().get();
            EXPECT_EQ(modelState(*model).unattended.isRow(r->id), first) << r->name;
            EXPECT_EQ(r->jobEnded, first ? 1 : 0) << r->name;
        }
        EXPECT_EQ(model->rows().front()->shown.buttonText, c.exitCode == 0 ? "Complete" : "Error");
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
        const juce::File file = support.path().getChildFile(r->selectedFirmware->fileName());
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
        ASSERT_EQ(programmed.length, checked.size());
        EXPECT_TRUE(std::equal(checked.begin(), checked.end(), programmed.padded.begin()));
    }
}

namespace
{

// A folder served over loopback, made before the road that downloads from it.
struct ServedFolder
{
    ScratchFolder served{"DemoRoadServed"};
    PythonHttpServer server{served.path()};
};

// The demo's road with its catalogue served over loopback.
class ServedDemoRoad : private ServedFolder, public DemoRoad
{
protected:
    ServedDemoRoad() : DemoRoad(server.base()) { EXPECT_TRUE(settleDownloads(*model)); } // nothing served yet

    // Serves a catalogue of one element and lets the model fetch and merge it.
    void serveCatalogue(const juce::String& element)
    {
        served.write("TarnFirmware.xml", "<?xml version=\"1.0\"?>\n<TarnFirmware Version=\"1.0.8\">\n" + element
                                             + "\n" + juce::String::repeatedString("<!-- padding -->\n", 80)
                                             + "</TarnFirmware>\n");
        ASSERT_TRUE(modelState(*model).downloadSlot->requestCatalogue());
        ASSERT_TRUE(settleDownloads(*model));
    }

    void lateCatalogueWhileTheBoxIsOpen(const char* fileName, bool otherDigest, bool pressedFileRemains);
};

juce::String hexOf(const tarn::app::Sha256Digest& d)
{
    return juce::String::toHexString(d.data(), static_cast<int>(d.size()), 0);
}

} // namespace

// A confirmation answered after a catalogue changed the pressed offer starts
// nothing: a new digest takes the mismatch path and removes the file that
// fails it; a new file name resets the offer and leaves the pressed file,
// which the offer no longer names, where it is. (A fresh road per case.)
void ServedDemoRoad::lateCatalogueWhileTheBoxIsOpen(const char* fileName, bool otherDigest, bool pressedFileRemains)
{
    DeviceRow* r = row("M48");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->shown.buttonText, "Update");
    FirmwareEntry& offered = *r->selectedFirmware;
    ASSERT_EQ(offered.fileName(), "MXX00207C.bin");
    const juce::File pressedFile = support.path().getChildFile("MXX00207C.bin");

    prompter.holdDismissals = true;
    model->press(r->id);
    ASSERT_TRUE(settlePress(*model));
    ASSERT_EQ(prompter.shown.size(), 1u);
    ASSERT_EQ(prompter.shown[0].title, "Firmware Update Confirmation");

    tarn::app::Sha256Digest digest = offered.expectedDigest;
    if (otherDigest)
        digest[0] ^= 0xFF;
    serveCatalogue("<F DeviceID=\"51\" FWRevHI=\"2\" FWRevLO=\"7\" PCBRev=\"3\" Filename=\"" + juce::String(fileName)
                   + "\" URL=\"MXX00207C.zip\" Date=\"Sep 14, 2026\" SHA256=\"" + hexOf(digest) + "\"/>");
    ASSERT_TRUE(logger->contains("Updating [" + juce::String(fileName) + "]"));
    ASSERT_EQ(prompter.shown.size(), 1u); // the box is still open

    prompter.holdDismissals = false;
    prompter.dismissPending(); // OK
    EXPECT_EQ(model->worker(), nullptr);
    EXPECT_TRUE(logger->contains("Firmware file [MXX00207C.bin] has an invalid SHA256 signature.  Removing file."));
    EXPECT_EQ(pressedFile.existsAsFile(), pressedFileRemains);
    EXPECT_EQ(offered.present, 0);
    EXPECT_EQ(r->shown.buttonText, "Get Firmware");
    EXPECT_EQ(driver->adapter(0).card->handOvers, 0);
}

TEST_F(ServedDemoRoad, ALateCatalogueWithAnotherDigestWhileTheBoxIsOpenStartsNoJob)
{
    lateCatalogueWhileTheBoxIsOpen("MXX00207C.bin", true, false);
}

TEST_F(ServedDemoRoad, ALateCatalogueWithAnotherFileWhileTheBoxIsOpenStartsNoJob)
{
    lateCatalogueWhileTheBoxIsOpen("MXX00207C-b.bin", false, true);
}

// A catalogue that changes the offer while its file is read ends the press
// at the read's end on the mismatch path: no request line, no box.
TEST_F(ServedDemoRoad, ALateCatalogueDuringTheReadEndsThePressBeforeAnyBox)
{
    DeviceRow* r = row("M48");
    ASSERT_NE(r, nullptr);
    FirmwareEntry& offered = *r->selectedFirmware;
    tarn::app::Sha256Digest digest = offered.expectedDigest;
    digest[0] ^= 0xFF;
    model->press(r->id);
    ASSERT_TRUE(model->pressUnderWay()); // the file is being read
    serveCatalogue("<F DeviceID=\"51\" FWRevHI=\"2\" FWRevLO=\"7\" PCBRev=\"3\" Filename=\"MXX00207C.bin\" "
                   "URL=\"MXX00207C.zip\" Date=\"Sep 14, 2026\" SHA256=\"" + hexOf(digest) + "\"/>");
    ASSERT_TRUE(settlePress(*model));
    EXPECT_TRUE(prompter.shown.empty());
    EXPECT_FALSE(logger->containsSubstring("User requested firmware update"));
    EXPECT_TRUE(logger->contains("Firmware file [MXX00207C.bin] has an invalid SHA256 signature.  Removing file."));
    EXPECT_FALSE(support.path().getChildFile("MXX00207C.bin").exists());
    EXPECT_EQ(offered.present, 0);
    EXPECT_EQ(model->worker(), nullptr);
}

// The press carries its offer through the read of its file: a user's choice
// or a refill of the row's choices meanwhile changes nothing of what is
// checked, confirmed and programmed.
TEST_F(DemoRoad, AChoiceOrARefillDuringThePressesReadProgramsThePressedOffer)
{
    for (const bool refill : {false, true})
    {
        SCOPED_TRACE(refill ? "a refill" : "the user's choice");
        DeviceRow* r = row("M48");
        ASSERT_NE(r, nullptr);
        FirmwareEntry& pressed = addLibraryOffer(*model, 51, 2, 9 + (refill ? 1 : 0), 3, 4096);
        model->updateFirmwareChoices(*r);
        model->updateDeviceStatus();
        ASSERT_EQ(r->selectedFirmware, &pressed);
        ASSERT_EQ(r->shown.buttonText, "Update");
        const juce::File file = support.path().getChildFile(pressed.fileName());
        juce::MemoryBlock bytes;
        ASSERT_TRUE(file.loadFileAsData(bytes));

        const RealClockAfter realClockAfter{switchedClock};
        tarn::ManualClock& clock = switchedClock.onManualClock(manualClock);
        logger.reset();
        logger = std::make_unique<CapturingLogger>();
        prompter.shown.clear();
        model->press(r->id);
        ASSERT_TRUE(model->pressUnderWay()); // the file is being read
        if (refill)
        {
            // A newer offer joins the row and the fill selects it.
            addLibraryOffer(*model, 51, 2, 99, 3, 2048);
            model->updateFirmwareChoices(*r);
        }
        else
        {
            model->choose(r->id, tarn::app::kFirstChoiceId); // the first choice, the 2.7
        }
        ASSERT_NE(r->selectedFirmware, &pressed);
        ASSERT_TRUE(settlePress(*model));

        EXPECT_TRUE(logger->contains("User requested firmware update [" + pressed.fileName() + "] on [" + r->name + "] SN ["
                                     + r->shown.labels.serialNumber + "]."));
        EXPECT_FALSE(logger->containsSubstring("Firmware File Error"));
        EXPECT_FALSE(logger->containsSubstring("does not match its expected digest"));
        ASSERT_FALSE(prompter.shown.empty());
        EXPECT_TRUE(prompter.shown.back().message.contains("with Firmware Version 2." + juce::String(pressed.revLo)));
        ASSERT_NE(model->worker(), nullptr);
        const JobImage image = jobImage(*model->worker());
        ASSERT_EQ(image.length, bytes.getSize());
        EXPECT_EQ(std::memcmp(image.padded.data(), bytes.getData(), bytes.getSize()), 0);
        EXPECT_TRUE(runJobToItsEnd(*model, &clock));
        EXPECT_EQ(r->shown.buttonText, "Complete");
        // The row is evaluated again only after the next scan.
        scanNow(*model);
        model->updateDeviceStatus();
    }
}

