// The application's model without a window: its services are built on the
// test's stack (a manual clock, scripted boxes, held keys, a quit sink,
// transports that find nothing, a scratch folder, a loopback server), and
// its commands are driven as the view and the timer would.
#include "tests/app/model/AppModelTestAccess.h"
#include "app/model/AppModel.h"

#include "app/library/FileDigest.h"
#include "app/library/FirmwareLibrary.h"
#include "app/routes/ProgrammingThread.h"
#include "app/rows/RowView.h"
#include "base/Clock.h"
#include "device/DeviceIdentity.h"
#include "device/MidiDevice.h"
#include "device/MidiHal.h"
#include "device/MidiInterface.h"
#include "device/MixerAPI.h"
#include "device/WeftTransport.h"
#include "tests/app/downloads/DownloadTestSupport.h"
#include "tests/app/model/ModelTestSupport.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/ScriptedBoxes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace
{

using tarn::app::AppModel;
using tarn::app::DownloadKind;
using tarn::app::RowId;

// Transports that the scan finds none of: no driver connection, no remote
// transport.
struct NoTransports final : tarn::app::TransportFactory
{
    std::unique_ptr<CMixerAPI> makeMixer(tarn::driver::DriverUserClient&) override { return nullptr; }
    std::unique_ptr<CMidiHal> makeMidiHal(tarn::driver::DriverUserClient&) override { return nullptr; }
    std::unique_ptr<CMidiInterface> makeMidiPort(tarn::Clock&) override { return nullptr; }
    std::unique_ptr<CWeftTransport> makeMidiWeft() override { return nullptr; }
};

// A driver with no service: its connections never open.
struct NoDriver final : tarn::driver::DriverUserClient
{
    std::vector<tarn::driver::ServiceId> MatchServices(tarn::driver::MatchBy, const char*) override { return {}; }
    tarn::driver::Handle OpenService(tarn::driver::ServiceId) override { return 0; }
    void CloseConnection(tarn::driver::Handle) override {}
    bool Call(tarn::driver::Handle, uint32_t, tarn::driver::CallKind, const tarn::driver::CallArgs&) override
    {
        return false;
    }
    std::span<uint8_t> MappedBuffer(tarn::driver::Handle, const uint8_t*, size_t) override { return {}; }
};

using tarn::test::HeldKeys;
using tarn::test::QuitCodes;

class AppModelTest : public ::testing::Test
{
protected:
    // serverBase: where the downloads go (a loopback server of the test).
    void make(const std::string& serverBase, tarn::Settings run = {})
    {
        settings = run;
        services = std::make_unique<tarn::app::AppServices>(tarn::app::AppServices{
            clock, boxes, keys, quit, transports, driver, settings, {support.path(), {}},
            tarn::test::testDownloads(support.path(), downloads.path(), serverBase), {"en", "US", "en-US"}, {}});
        model = std::make_unique<AppModel>(*services);
        model->setOnRowsChanged([this] { ++rowsChanged; });
        model->setOnRowChanged([this](RowId id) { changed.push_back(id); });
    }

    ~AppModelTest() override { model.reset(); }

    // Ticks, as the timer does, until done() holds (bounded): the listing,
    // the digests, the scan and the downloads run on threads of their own.
    bool tickUntil(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (! done())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            clock.advance(16);
            model->tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // The first scan has handed its rows over and the catalogue has ended.
    bool settle()
    {
        return tickUntil([this] {
            return modelState(*model).scanHandedOver && ! model->scanRunning() && ! modelState(*model).downloadSlot->busy()
                   && ! modelState(*model).downloadSlot->readingCatalogue();
        });
    }

    DeviceRow& addRow(uint8_t family, uint8_t hi, uint8_t lo, const juce::String& name, CMidiDevice* device = nullptr)
    {
        tarn::app::RowIdentity id;
        id.familyId = family;
        id.modelId = family;
        id.revisionHigh = hi;
        id.revisionLow = lo;
        id.pcbRevision = 1;
        id.prom2Selected = 1;
        id.name = name;
        auto row = std::make_unique<DeviceRow>(id);
        row->device = device;
        row->kind = device != nullptr ? INTERFACE_TYPE_HAL : DeviceRow::kindPciExpress;
        model->addDevice(std::move(row));
        return *model->rows().back();
    }

    // An offer of the catalogue; present: its file (bytes) is in the library.
    FirmwareEntry& offer(uint8_t family, uint8_t hi, uint8_t lo, const std::string& bytes = {})
    {
        auto e = std::make_unique<FirmwareEntry>();
        e->deviceId = family;
        e->revHi = hi;
        e->revLo = lo;
        e->pcbRev = 1;
        e->setDateText("Jun 08, 2020");
        e->setFileName("offer" + juce::String(modelState(*model).firmwareEntries.size()) + ".bin");
        e->setArchiveName(e->fileName().replace(".bin", ".zip"));
        if (! bytes.empty())
        {
            support.write(e->fileName(), bytes);
            e->present = 1;
            e->expectedDigest = *tarn::app::sha256OfFile(support.file(e->fileName()).getFullPathName().toStdString());
        }
        modelState(*model).firmwareEntries.push_back(std::move(e));
        return *modelState(*model).firmwareEntries.back();
    }

    tarn::test::ScratchFolder support{"AppModelSupport"};
    tarn::test::ScratchFolder downloads{"AppModelDownloads"};
    tarn::test::ScratchFolder served{"AppModelServed"};
    tarn::test::CapturingLogger log;
    tarn::ManualClock clock;
    tarn::test::ScriptedBoxes boxes;
    HeldKeys keys;
    QuitCodes quit;
    NoTransports transports;
    NoDriver driver;
    tarn::Settings settings;
    std::unique_ptr<tarn::app::AppServices> services;
    std::unique_ptr<AppModel> model;
    int rowsChanged = 0;
    std::vector<RowId> changed;
};

// The ticks list the library (after removing what a killed run left), scan
// and fetch the catalogue; a choice and a
// press reach their row by its id, and what they change is told as that
// row's change; a press whose firmware must be fetched downloads it for the
// row from the loopback server (which has none).
TEST_F(AppModelTest, TickChooseAndPressDriveTheRowsWithoutAWindow)
{
    tarn::test::PythonHttpServer server(served.path());
    support.write(".TarnFirmware-archive-Q1w2E3", "left by a kill");
    make(server.base());
    ASSERT_TRUE(settle());
    // What a killed run left went before the listing, off this thread.
    EXPECT_FALSE(support.file(".TarnFirmware-archive-Q1w2E3").exists());
    EXPECT_TRUE(log.contains("Removed [.TarnFirmware-archive-Q1w2E3]: a temporary file left by an earlier run."));
    EXPECT_TRUE(log.contains("scanForPCIExpressDevices"));
    EXPECT_TRUE(model->rows().empty());

    offer(20, 1, 1);
    offer(20, 1, 2);
    DeviceRow& row = addRow(20, 1, 0, "row 0");
    DeviceRow& other = addRow(20, 1, 0, "row 1");
    EXPECT_EQ(rowsChanged, 2 + 2); // the scan's retirement and hand-over, then each new row
    EXPECT_NE(row.id, other.id);
    EXPECT_EQ(row.selectedFirmware, modelState(*model).firmwareEntries[1].get()); // the highest
    EXPECT_EQ(row.shown.selectedId, tarn::app::kFirstChoiceId + 1);
    EXPECT_EQ(row.shown.labels.version, "1.0");

    changed.clear();
    model->choose(row.id, tarn::app::kFirstChoiceId); // the user picks 1.1
    EXPECT_EQ(row.selectedFirmware, modelState(*model).firmwareEntries[0].get());
    EXPECT_EQ(row.shown.offeredDate, "Jun 08, 2020");
    EXPECT_EQ(row.shown.buttonText, "Get Firmware");
    EXPECT_EQ(other.selectedFirmware, modelState(*model).firmwareEntries[1].get());
    EXPECT_NE(std::find(changed.begin(), changed.end(), row.id), changed.end());
    model->choose(RowId{999}, tarn::app::kFirstChoiceId + 1); // no such row: nothing
    EXPECT_EQ(row.selectedFirmware, modelState(*model).firmwareEntries[0].get());

    model->press(row.id);
    EXPECT_EQ(modelState(*model).downloadSlot->kind(), DownloadKind::firmware);
    EXPECT_EQ(model->downloadingRow(), &row);
    EXPECT_TRUE(row.shown.progressVisible);
    EXPECT_TRUE(log.contains("Requesting download of firmware file [offer0.bin]."));
    model->press(other.id); // one download at a time
    EXPECT_EQ(model->downloadingRow(), &row);
    ASSERT_TRUE(tickUntil([this] { return ! modelState(*model).downloadSlot->busy(); }));
    EXPECT_FALSE(row.shown.progressVisible);
    EXPECT_EQ(model->downloadingRow(), nullptr);
    EXPECT_TRUE(model->quitAllowed());
}

// The model evaluates a row it lists by itself, at its next tick: without
// any view, the new row shows its button's text and state.
TEST_F(AppModelTest, ANewRowShowsItsButtonAtTheNextTickWithoutAView)
{
    tarn::test::PythonHttpServer server(served.path());
    make(server.base());
    ASSERT_TRUE(settle());
    offer(20, 1, 1, "firmware 1.1");
    offer(20, 1, 2);
    DeviceRow& row = addRow(20, 1, 0, "row 0");
    EXPECT_TRUE(row.shown.buttonText.isEmpty()); // filled, not yet evaluated
    changed.clear();
    clock.advance(16);
    model->tick();
    EXPECT_EQ(row.shown.buttonText, "Get Firmware"); // the highest, 1.2, is not in the library
    EXPECT_TRUE(row.shown.buttonEnabled);
    EXPECT_TRUE(row.shown.buttonVisible);
    EXPECT_NE(std::find(changed.begin(), changed.end(), row.id), changed.end());
}

// No scan starts while a press reads its file: the scan would take away the
// row and the device the press ends on.
TEST_F(AppModelTest, NoScanStartsWhileAPressReadsItsFile)
{
    tarn::test::PythonHttpServer server(served.path());
    make(server.base());
    ASSERT_TRUE(settle());
    DeviceRow& row = addRow(20, 1, 0, "row 0");
    offer(20, 1, 1, std::string(1500, 'x'));
    model->updateFirmwareChoices(row);
    model->updateDeviceStatus();
    ASSERT_EQ(row.shown.buttonText, "Update");

    boxes.answers = {false}; // the confirmation is cancelled
    model->press(row.id);
    ASSERT_TRUE(model->pressUnderWay());
    model->rescan();
    EXPECT_FALSE(model->scanRunning());
    ASSERT_TRUE(tarn::test::settlePress(*model));
    EXPECT_TRUE(log.contains("User requested firmware update [offer0.bin] on [row 0] SN [-]."));
    model->rescan();
    EXPECT_TRUE(model->scanRunning());
    ASSERT_TRUE(tickUntil([this] { return ! model->scanRunning(); }));
}

// A start keeps its row's id across its boxes: the confirmation of a row
// that a rescan has replaced is answered into nothing.
TEST_F(AppModelTest, ABoxAnsweredAfterARescanFindsNoRowAndDoesNothing)
{
    tarn::test::PythonHttpServer server(served.path());
    make(server.base());
    ASSERT_TRUE(settle());
    CMidiDevice device; // not connected: the start reads its register image
    device.SetLinkState(LINK_REFRESH);
    DeviceRow& row = addRow(49, 1, 0, "duma", &device);
    const RowId started = row.id;
    FirmwareEntry& e = offer(49, 2, 0, std::string(1500, 'x'));
    model->updateFirmwareChoices(row);
    ASSERT_EQ(row.selectedFirmware, &e);

    boxes.holdDismissals = true;
    model->startProgramming(tarn::test::pressedAs(*model, row, e));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, "Firmware Update Confirmation");

    model->rescan();
    ASSERT_TRUE(tickUntil([this] { return ! model->scanRunning(); }));
    EXPECT_EQ(model->rowById(started), nullptr);
    // The device is found again: a new row, in the old one's place.
    DeviceRow& again = addRow(49, 1, 0, "duma", &device);
    model->updateFirmwareChoices(again);
    EXPECT_NE(again.id, started);
    const int linesBefore = log.lines().size();

    boxes.dismissPending(); // OK, after the row has gone
    EXPECT_EQ(model->worker(), nullptr);
    EXPECT_EQ(log.lines().size(), linesBefore);
    EXPECT_TRUE(quit.codes.empty());
}

// The newer application's box: answered while the model lives, it fetches
// the update; answered after the model has gone, the answer finds no model
// and does nothing.
TEST_F(AppModelTest, TheUpdateBoxAnsweredAfterTheModelHasGoneDoesNothing)
{
    tarn::test::PythonHttpServer server(served.path());
    make(server.base());
    ASSERT_TRUE(settle());
    support.write("newer.xml", "<TarnFirmware Version=\"1.0.9\"/>");
    const juce::File newer = support.file("newer.xml");
    boxes.holdDismissals = true;

    model->parseFirmwareCatalogue(FirmwareLibrary::readCatalogueFile(newer));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, "New version available");
    boxes.dismissPending();
    EXPECT_EQ(modelState(*model).downloadSlot->kind(), DownloadKind::application);
    ASSERT_TRUE(settle());

    model->parseFirmwareCatalogue(FirmwareLibrary::readCatalogueFile(newer));
    ASSERT_EQ(boxes.shown.size(), 2u);
    model.reset();
    const int linesBefore = log.lines().size();
    boxes.dismissPending();
    EXPECT_EQ(log.lines().size(), linesBefore);
}

// AUTOUPDATE decides once every offer is known: while the catalogue is still
// arriving nothing is decided, however many ticks pass on the manual clock;
// once it has ended, the row whose newer firmware is not in the library
// ends the run with 1, without a download.
TEST_F(AppModelTest, TheUnattendedRunWaitsForTheCatalogueThenEndsWithoutADownload)
{
    tarn::test::MisbehavingServer stalling("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", "<?xml", true);
    make(stalling.base(), {.autoUpdate = true});
    // The first scan starts on the tick that takes the listing over; the
    // row is listed before its hand-over, as a scan's own would be.
    ASSERT_TRUE(tickUntil([this] { return model->scanRunning(); }));
    offer(20, 1, 2);
    DeviceRow& row = addRow(20, 1, 0, "card");
    ASSERT_TRUE(tickUntil([this] { return modelState(*model).scanHandedOver; }));
    ASSERT_EQ(model->rows().size(), 1u);
    EXPECT_EQ(modelState(*model).downloadSlot->kind(), DownloadKind::catalogue);
    for (int i = 0; i < 200; ++i)
    {
        clock.advance(1000);
        model->tick();
    }
    EXPECT_TRUE(quit.codes.empty());
    EXPECT_TRUE(modelState(*model).unattended.waiting());

    model->cancelDownload(); // the catalogue ends (the kept one, none, is read)
    ASSERT_TRUE(tickUntil([this] { return ! quit.codes.empty(); }));
    EXPECT_EQ(quit.codes, std::vector<int>{1});
    EXPECT_EQ(row.selectedFirmware, modelState(*model).firmwareEntries[0].get());
    EXPECT_TRUE(log.containsSubstring("AUTOUPDATE: [card] not programmed: the offered firmware"));
    EXPECT_TRUE(log.contains(
        "AUTOUPDATE: no device programmed: the firmware needs a download.  Closing application."));
    EXPECT_FALSE(modelState(*model).downloadSlot->busy());
    // Decided once: more ticks change nothing.
    for (int i = 0; i < 10; ++i)
        model->tick();
    EXPECT_EQ(quit.codes.size(), 1u);
}

// On a counter past 15000 the first tick's rescan test passes too (the last
// rescan time starts at 0), but the scan it asks for comes while the first
// one runs: one scan starts, and, as it found no device, the next one once
// 15000 ms have passed since that tick.
TEST_F(AppModelTest, TheFirstTickStartsOneScanAndTheNextComesAfter15000Ms)
{
    clock.set(20000);
    make(tarn::test::kRefusedBaseAddress);
    std::vector<uint32_t> scansAt;
    model->setOnNotice([&](tarn::app::ModelNotice n) {
        if (n == tarn::app::ModelNotice::scanStarted)
            scansAt.push_back(clock.peek());
    });
    ASSERT_TRUE(tickUntil([&] { return ! scansAt.empty(); }));
    ASSERT_TRUE(tickUntil([&] { return modelState(*model).scanHandedOver && ! model->scanRunning(); }));
    EXPECT_EQ(scansAt.size(), 1u);
    ASSERT_TRUE(tickUntil([&] { return scansAt.size() > 1; }));
    EXPECT_EQ(scansAt.size(), 2u);
    EXPECT_GT(scansAt[1] - scansAt[0], 15000u);
    EXPECT_LE(scansAt[1] - scansAt[0], 15000u + 100u);
}

} // namespace
