#include "tests/app/model/AppModelTestAccess.h"
#include "app/rows/DeviceRow.h"
#include "app/library/FileDigest.h"
#include "app/library/FirmwareLibrary.h"
#include "app/view/MainComponent.h"
#include "app/rows/RemoteIdentity.h"
#include "app/scan/TransportFactory.h"
#include "device/AdapterRegisters.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "base/Settings.h"
#include "device/MidiDevice.h"
#include "device/MidiHal.h"
#include "device/MixerAPI.h"
#include "platform/desktop/Paths.h"
#include "sim/SimDriver.h"
#include "sim/SimSysExDevice.h"
#include "sim/SimTransport.h"
#include "sim/SimWeftTransport.h"
#include "tests/app/AppTestDoubles.h"
#include "tests/app/scan/ScanTestSupport.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/ScriptedPrompter.h"
#include "tests/common/WatchedClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace
{

using tarn::device::firmwareDateWord;
using tarn::sim::SimDriver;
using tarn::sim::SimSysExDevice;
using tarn::sim::SimTransport;

namespace pcie = tarn::device::pcie;
namespace rook = tarn::device::rook;
using tarn::device::pcie::driverVersionWord;
using tarn::test::at;
using tarn::test::TestFactory;

// A register of the Rook's block 13 as the simulated driver keys it.
std::pair<uint32_t, uint32_t> rookAt(uint32_t b) { return {rook::kBlock, b}; }

class ScanTest : public ::testing::Test
{
protected:
    ScanTest()
    {
        env.parts.settings = &run;
        env.parts.clock = &clock;
        env.parts.driver = &driver;
        mc = std::make_unique<MainComponent>(env.services());
        mc->stopTimer();
        tarn::test::takeOverListing(*mc);
        modelState(mc->model()).quitRequest = [this] { ++quits; };
        logger = std::make_unique<tarn::test::CapturingLogger>();
    }

    ~ScanTest() override
    {
        logger.reset();
        mc.reset();
    }

    SimDriver::Adapter& adapter(uint16_t kind, uint32_t serial, uint32_t revision, uint32_t date, uint32_t pcb = 1,
                                uint32_t miStat = 0)
    {
        return tarn::test::addAdapter(driver, kind, serial, revision, date, pcb, miStat);
    }

    // A Rook: revision 1.5 in bits 0-5 and 6-11, date and serial in block 13.
    SimDriver::Adapter& rook(uint8_t fieldB = 7)
    {
        auto& a = adapter(ADAPTER_ROOK, 0x00ABCDEF, 1 | 5 << 6, 0);
        a.registers[rookAt(rook::kDateLow)] = 0x1F;
        a.registers[rookAt(rook::kDateHigh)] = 0x4A;
        a.registers[rookAt(rook::kPromSelect)] = 0x20;
        a.registers[rookAt(rook::kSerialB)] = fieldB;
        a.registers[rookAt(rook::kSerialA)] = 0x15;
        a.registers[rookAt(rook::kSerialLow)] = 0x34;
        a.registers[rookAt(rook::kSerialHigh)] = 0xF2; // only bits 0-3 count
        return a;
    }

    // A firmware download for the row, in flight until the test completes
    // it: the timer is stopped, so only settleDownloads() ends it.
    void startFirmwareDownload(DeviceRow& row)
    {
        ASSERT_TRUE(tarn::test::settleDownloads(*mc)); // the catalogue of the construction
        auto entry = std::make_unique<FirmwareEntry>();
        entry->setFileName("MXX00209C.bin");
        entry->setArchiveName("MXX00209C.zip");
        modelState(mc->model()).firmwareEntries.push_back(std::move(entry));
        ASSERT_TRUE(modelState(mc->model()).downloadSlot->requestFirmware(*modelState(mc->model()).firmwareEntries.back(), "-", row.id));
    }

    std::vector<juce::String> rowNames() const
    {
        std::vector<juce::String> names;
        for (const auto& r : mc->model().rows())
            names.push_back(r->name);
        return names;
    }

    int onListLines() const { return logger->countStartingWith("On List: Adding Connection"); }

    tarn::test::AppEnvironment env;
    tarn::Settings run; // the run's settings, which a case may change
    tarn::test::ScriptedPrompter prompter;
    // Each reading moves the clock, so a device that never answers times out at once.
    tarn::ManualClock clock{1000, 1};
    SimDriver driver{clock};
    TestFactory factory;
    std::unique_ptr<MainComponent> mc;
    std::unique_ptr<tarn::test::CapturingLogger> logger;
    int quits = 0;
};

TEST_F(ScanTest, OldDriverNoticeQuitsWhenDismissed)
{
    adapter(ADAPTER_M48, 0x33000001, 0x0102, 0x4A1F).registers[at(pcie::kDriverVersion)] = driverVersionWord(1, 0, 58, 6);
    prompter.holdDismissals = true;

    tarn::test::scanNow(*mc);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].title, "TarnFirmware");
    EXPECT_EQ(prompter.shown[0].message, "This application requires a newer version of the Tarn driver.");
    EXPECT_FALSE(prompter.shown[0].question);
    EXPECT_TRUE(logger->contains("This application requires a newer version of the Tarn driver."));
    EXPECT_EQ(quits, 0);                 // not before the user has read it
    EXPECT_EQ(mc->model().rows().size(), 1u); // the scan goes on

    prompter.dismissPending();
    EXPECT_EQ(quits, 1);

    // A later scan logs again but does not stack another box.
    tarn::test::scanNow(*mc);
    EXPECT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(logger->count("This application requires a newer version of the Tarn driver."), 2);
}

TEST_F(ScanTest, DriverCheckOnlyOnAdapterZero)
{
    // Adapter 0 opens nothing and adapter 1 reports an old driver: no check.
    adapter(ADAPTER_M48, 0x33000001, 0x0102, 0x4A1F).openFails = true;
    adapter(ADAPTER_M24, 0x34000002, 0x0102, 0x4A1F).registers[at(pcie::kDriverVersion)] = driverVersionWord(0, 9, 0, 0);
    tarn::test::scanNow(*mc);
    EXPECT_TRUE(prompter.shown.empty());
    EXPECT_EQ(rowNames(), (std::vector<juce::String>{"2: Tarn M24"}));

    // A failing read of (246, 0) is no check either.
    driver.adapter(0).openFails = false;
    driver.adapter(0).failingReads.insert(at(pcie::kDriverVersion));
    tarn::test::scanNow(*mc);
    EXPECT_TRUE(prompter.shown.empty());

    // A good version gives no notice.
    driver.adapter(0).failingReads.clear();
    driver.adapter(0).registers[at(pcie::kDriverVersion)] = driverVersionWord(1, 0, 58, 7);
    tarn::test::scanNow(*mc);
    EXPECT_TRUE(prompter.shown.empty());
    EXPECT_EQ(quits, 0);
}

TEST_F(ScanTest, PciExpressAdaptersGiveTheirRows)
{
    adapter(ADAPTER_M48, 0x33547234, 0x0504, firmwareDateWord(2020, 6, 8), 0x105, 2 << 8 | 5 << 10 | 1 << 14)
        .registers[at(pcie::kDriverVersion)] = driverVersionWord(1, 0, 59, 0);
    adapter(ADAPTER_TARNTWO_A, 0x20000001, 0x0101, 0x4A1F); // a TarnTWO card: no row
    adapter(ADAPTER_DUMA_TB, 0x14001002, 0x0507, 0x4A1F);
    adapter(ADAPTER_CANTORK_TB3, 0x16001003, 0x0501, 0xFFFF, 2);
    adapter(ADAPTER_DGX40E_SRC, 0x29002004, 0x0003, 0);
    rook();

    tarn::test::scanNow(*mc);
    EXPECT_TRUE(logger->contains("scanForPCIExpressDevices"));
    EXPECT_TRUE(logger->contains("scanForRemoteDevices"));
    EXPECT_TRUE(prompter.shown.empty());
    ASSERT_EQ(rowNames(), (std::vector<juce::String>{"1: Tarn M48", "3: Tarn DI-DI in Duma-TB",
                                                     "4: Tarn DU-DI3 in Cantor(k)-TB3", "5: Tarn DGX40e-SRC",
                                                     "6: Tarn Rook"}));
    ASSERT_NE(modelState(mc->model()).session.mixer, nullptr);

    struct Expect
    {
        uint16_t index;
        uint8_t family, model, hi, lo, pcb, prom2;
        const char* serial;
        const char* version;
        const char* date;
    };
    const Expect expected[] = {
        {0, 51, 0x33, 4, 5, 5, 1, "3321070564", "4.5", "Jun 08, 2020"},
        {2, 20, 20, 7, 5, 1, 0, "1400010002", "7.5", "Oct 31, 2004"},
        {3, 22, 22, 1, 5, 2, 0, "1600010003", "1.5", "Aug 08, 2019"}, // DU-DI3 1.5: the release date
        {4, 40, 0x29, 3, 0, 1, 0, "2900020004", "3.0", "Unknown"},
        {5, 97, 97, 1, 5, 1, 1, "6121070564", "1.5", "Oct 31, 2004"},
    };
    for (size_t k = 0; k < std::size(expected); ++k)
    {
        SCOPED_TRACE(k);
        const DeviceRow& row = *mc->model().rows()[k];
        const Expect& e = expected[k];
        EXPECT_EQ(row.kind, DeviceRow::kindPciExpress);
        EXPECT_EQ(row.mixer, modelState(mc->model()).session.mixer.get());
        EXPECT_EQ(row.device, nullptr);
        EXPECT_EQ(row.index, e.index);
        EXPECT_EQ(row.familyId, e.family);
        EXPECT_EQ(row.modelId, e.model);
        EXPECT_EQ(row.revisionHigh, e.hi);
        EXPECT_EQ(row.revisionLow, e.lo);
        EXPECT_EQ(row.pcbRevision, e.pcb);
        EXPECT_EQ(row.prom2Selected, e.prom2);
        EXPECT_EQ(row.promChoice, 1);
        EXPECT_EQ(row.shown.labels.serialNumber, e.serial);
        EXPECT_EQ(row.shown.labels.version, e.version);
        EXPECT_EQ(row.shown.labels.date, e.date);
        EXPECT_EQ(mc->rowWidget(row.id)->getY(), 56 + 32 * static_cast<int>(k));
        EXPECT_EQ(row.rookAdapter != nullptr, e.family == 97);
    }
    EXPECT_EQ(mc->model().rows()[0]->pcieProgState, 2);
    EXPECT_EQ(mc->model().rows()[0]->pcieProgProgress, 5);
    EXPECT_EQ(mc->model().rows()[4]->rookAdapter->mixer, modelState(mc->model()).session.mixer.get());
    EXPECT_EQ(mc->model().rows()[4]->rookAdapter->adapterIndex, 5);
    EXPECT_EQ(mc->model().rows()[4]->serialNumber, 0x61547234u);
    EXPECT_EQ(mc->model().rows()[4]->firmwareDate, 0x4A1Fu);
    EXPECT_TRUE(modelState(mc->model()).dumaTbFirmwareOk); // Duma-TB at 7.5
}

TEST_F(ScanTest, RookSerialDateAndPromSwitch)
{
    auto& a = rook(0);                // B = 0: no serial programmed
    a.failingReads.insert(rookAt(rook::kDateLow));   // the date's low byte cannot be read
    a.registers[rookAt(rook::kPromSelect)] = 0x30;      // bit 4 set: PROM1
    tarn::test::scanNow(*mc);
    ASSERT_EQ(mc->model().rows().size(), 1u);
    const DeviceRow& row = *mc->model().rows()[0];
    EXPECT_EQ(row.serialNumber, DeviceRow::serialInvalid);
    EXPECT_EQ(row.shown.labels.serialNumber, "-");
    EXPECT_EQ(row.firmwareDate, 0x4AFFu);
    EXPECT_EQ(row.prom2Selected, 0);

    RookAdapter noMixer{nullptr, 0};
    EXPECT_EQ(readRookSerialNumber(noMixer), DeviceRow::serialInvalid);
    RookAdapter noConnection{modelState(mc->model()).session.mixer.get(), 6};
    EXPECT_EQ(readRookSerialNumber(noConnection), DeviceRow::serialInvalid);
    a.registers[rookAt(rook::kSerialB)] = 0xFF;
    EXPECT_EQ(readRookSerialNumber(*row.rookAdapter), DeviceRow::serialInvalid);
    a.registers[rookAt(rook::kSerialB)] = 0x07;
    EXPECT_EQ(readRookSerialNumber(*row.rookAdapter), 0x61547234u);
    // Failed reads give 0xFF for A and bits 0-7, 0xF for bits 8-11.
    a.failingReads.insert(rookAt(rook::kSerialA));
    a.failingReads.insert(rookAt(rook::kSerialLow));
    a.failingReads.insert(rookAt(rook::kSerialHigh));
    EXPECT_EQ(readRookSerialNumber(*row.rookAdapter), 0x61FC7FFFu);

    // Both date bytes unreadable, PROM switch unreadable.
    a.failingReads.insert(rookAt(rook::kDateHigh));
    a.failingReads.insert(rookAt(rook::kPromSelect));
    tarn::test::scanNow(*mc);
    EXPECT_EQ(mc->model().rows()[0]->firmwareDate, 0u); // 0xFFFF is invalid: addDevice makes it 0
    EXPECT_EQ(mc->model().rows()[0]->shown.labels.date, "Unknown");
    EXPECT_EQ(mc->model().rows()[0]->prom2Selected, 0);
}

TEST_F(ScanTest, PromChoiceFollowsTheCommandLine)
{
    adapter(ADAPTER_M48, 0x33000001, 0x0102, 0x4A1F);
    struct Case
    {
        bool prom1, prom2;
        uint8_t choice;
    };
    for (const Case c : {Case{false, false, 1}, Case{false, true, 1}, Case{true, false, 0}, Case{true, true, 2}})
    {
        tarn::test::CaseSettings prom{run, {.prom1 = c.prom1, .prom2 = c.prom2}};
        tarn::test::scanNow(*mc);
        ASSERT_EQ(mc->model().rows().size(), 1u);
        EXPECT_EQ(mc->model().rows()[0]->promChoice, c.choice) << c.prom1 << c.prom2;
    }
}

TEST_F(ScanTest, DumaTbWithOldFirmwareLeavesTheDriverMidiList)
{
    auto& a = adapter(ADAPTER_DUMA_TB, 0x14000001, 0, 0x4A1F);
    struct Case
    {
        uint32_t revision;
        bool staysOk;
    };
    for (const Case c : {Case{0x0506, true}, Case{0x0007, true}, Case{0x0406, false}, Case{0x0905, false}})
    {
        SCOPED_TRACE(c.revision);
        a.registers[at(pcie::kFirmwareRevision)] = c.revision;
        modelState(mc->model()).dumaTbFirmwareOk = true; // as for a new main component
        for (int scan = 0; scan < 2; ++scan)
        {
            logger->clear();
            tarn::test::scanNow(*mc);
            EXPECT_EQ(modelState(mc->model()).dumaTbFirmwareOk, c.staysOk);
            EXPECT_EQ(logger->contains("On List: Adding Connection [0] for Card [0] 3114"), c.staysOk);
            EXPECT_EQ(modelState(mc->model()).session.transports->midiHal != nullptr, c.staysOk);
            EXPECT_EQ(mc->model().rows().size(), 1u); // still reached as an adapter
        }
    }
    // Once cleared it stays cleared, even when the firmware is updated.
    a.registers[at(pcie::kFirmwareRevision)] = 0x0007;
    tarn::test::scanNow(*mc);
    EXPECT_FALSE(modelState(mc->model()).dumaTbFirmwareOk);
    EXPECT_EQ(onListLines(), 0);
}

TEST_F(ScanTest, SecondScanGivesTheSameRowsWithoutLeakingConnections)
{
    adapter(ADAPTER_M48, 0x33000001, 0x0102, 0x4A1F);
    adapter(ADAPTER_CANTOR16_TB, 0x14000002, 0x0107, 0x4A1F);
    driver.AttachMidiDevice(1, std::make_shared<SimSysExDevice>(SimSysExDevice::Cantor16(20)));
    rook();

    auto snapshot = [this]
    {
        std::vector<juce::String> rows;
        for (const auto& r : mc->model().rows())
            rows.push_back(r->name + "|" + r->shown.labels.serialNumber + "|" + r->shown.labels.version + "|"
                           + r->shown.labels.date + "|" + mc->rowWidget(r->id)->getBounds().toString() + "|"
                           + juce::String(r->kind) + "|" + juce::String(r->index));
        return rows;
    };

    tarn::test::scanNow(*mc);
    const auto first = snapshot();
    const size_t handles = driver.OpenHandleCount();
    const int children = mc->getNumChildComponents();
    const CMixerAPI* mixer = modelState(mc->model()).session.mixer.get();
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(handles, 3u + 3u); // pMixerAPI's and the driver MIDI transport's mixer's

    tarn::test::scanNow(*mc);
    EXPECT_EQ(snapshot(), first);
    EXPECT_EQ(driver.OpenHandleCount(), handles);
    EXPECT_EQ(mc->getNumChildComponents(), children);
    EXPECT_EQ(modelState(mc->model()).session.mixer.get(), mixer); // kept from scan to scan
    EXPECT_EQ(factory.mixersMade, 1 + 2);  // one kept, one per driver MIDI transport
    EXPECT_EQ(mc->nextRowPosition().y, 56 + 4 * 32);
}

TEST_F(ScanTest, NoNestedScanAndNoScanDuringAFirmwareDownload)
{
    adapter(ADAPTER_M48, 0x33000001, 0x0102, 0x4A1F);
    int nested = 0;
    factory.duringPortPhase = [this, &nested]
    {
        ++nested;
        mc->model().scanDevices(); // as a timer tick during a message box would
    };
    tarn::test::scanNow(*mc);
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(rowNames(), (std::vector<juce::String>{"1: Tarn M48"}));
    EXPECT_EQ(logger->count("scanForPCIExpressDevices"), 1);
    EXPECT_FALSE(mc->model().scanInHand());

    factory.duringPortPhase = nullptr;
    DeviceRow* kept = mc->model().rows()[0].get();
    startFirmwareDownload(*kept);
    tarn::test::scanNow(*mc);
    EXPECT_EQ(mc->model().rows()[0].get(), kept);
    EXPECT_EQ(mc->model().downloadingRow(), kept);
    EXPECT_EQ(logger->count("scanForPCIExpressDevices"), 1);
    EXPECT_TRUE(tarn::test::settleDownloads(*mc));
}

} // namespace

// A rescan would destroy the devices a worker uses and the row a firmware
// download writes to: it waits until neither runs.
TEST_F(ScanTest, RescanWaitsForTheWorkerAndTheFirmwareDownload)
{
    adapter(ADAPTER_DGX40E, 0x28000001, 0x0102, 0x4A1F);
    tarn::test::scanNow(*mc);
    ASSERT_EQ(mc->model().rows().size(), 1u);
    DeviceRow* const first = mc->model().rows()[0].get();
    adapter(ADAPTER_DGX40E_SRC, 0x29000002, 0x0103, 0x4A1F);
    logger->clear();

    modelState(mc->model()).programmingThread = std::make_unique<tarn::test::WritingWorker>();
    tarn::test::scanNow(*mc);
    modelState(mc->model()).programmingThread.reset();
    startFirmwareDownload(*first);
    tarn::test::scanNow(*mc);
    ASSERT_TRUE(tarn::test::settleDownloads(*mc));

    EXPECT_FALSE(logger->contains("scanForPCIExpressDevices"));
    ASSERT_EQ(mc->model().rows().size(), 1u);
    EXPECT_EQ(mc->model().rows()[0].get(), first);

    tarn::test::scanNow(*mc);
    EXPECT_TRUE(logger->contains("scanForPCIExpressDevices"));
    EXPECT_EQ(mc->model().rows().size(), 2u);
}

// The Weft transport through its typed seam: the scan writes a DI-RUZEZ
// card into the record and asks the rule; a row's status asks it again; the
// timer holds a device that failed to open against it with FPGA 1.2.
TEST_F(ScanTest, TheWeftRecordsAreWrittenAndCheckedByTheScanTheRowAndTheTimer)
{
    struct Case
    {
        const char* what;
        bool answers;
    };
    for (const Case c : { Case { "a device that answers", true }, Case { "a device that never answers", false } })
    {
        SCOPED_TRACE(c.what);
        SimSysExDevice cantor(SimSysExDevice::CantorK(21));
        cantor.SetClock(clock);
        cantor.SetRegister(17, 1);
        cantor.SetRegister(18, 3);
        cantor.SetRegister(20, 2);
        cantor.SetRegisters(28, {5, 0x12, 0x22, 0x01});
        auto weft = std::make_unique<tarn::sim::SimWeftTransport>();
        WeftDeviceRecord record;
        std::strcpy(record.model, "Selvedge-3");
        weft->AddConnection(c.answers ? &cantor : nullptr, record);
        weft->answer = false;
        std::vector<WeftDeviceRecord> seen;
        weft->onCheck = [&](uint16_t i, const WeftDeviceRecord& r) {
            EXPECT_EQ(i, 0);
            seen.push_back(r);
        };
        factory.weft = std::move(weft);

        // A scan; for the second case the timer's first tick makes it.
        if (c.answers)
            tarn::test::scanNow(*mc);
        else
            mc->timerCallback();
        ASSERT_TRUE(tarn::test::finishScan(*mc));
        ASSERT_NE(modelState(mc->model()).session.transports->midiWeft, nullptr);
        if (c.answers)
        {
            ASSERT_FALSE(seen.empty());
            EXPECT_EQ(seen[0].cardCode, 21);
            EXPECT_EQ(seen[0].cardPcbRevision, 3);
            EXPECT_EQ(seen[0].fpgaHigh, 1);
            EXPECT_EQ(seen[0].fpgaLow, 2);
            EXPECT_EQ(seen[0].moduleFlags, 3); // "Selvedge-3"
            EXPECT_FALSE(mc->model().rows().empty());
            continue;
        }
        EXPECT_TRUE(mc->model().rows().empty());
        EXPECT_TRUE(seen.empty());
        WeftDeviceRecord now;
        ASSERT_TRUE(modelState(mc->model()).session.transports->midiWeft->GetRecord(0, now));
        EXPECT_TRUE(now.openFailed);
        // No row for 15 s: the check runs before the rescan.
        clock.advance(15001);
        mc->timerCallback();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_TRUE(seen[0].openFailed);
        EXPECT_EQ(seen[0].cardCode, 21);
        EXPECT_EQ(seen[0].cardPcbRevision, 0);
        EXPECT_EQ(seen[0].fpgaHigh, 1);
        EXPECT_EQ(seen[0].fpgaLow, 2);
        EXPECT_EQ(seen[0].moduleFlags, 3);
    }
}

namespace
{

// Holds the scan thread inside its system MIDI search until released (or
// until the scan is asked to stop), so a test acts while the scan runs.
struct ScanGate
{
    // A system MIDI transport whose search waits at the gate and finds nothing.
    struct Transport final : SimTransport
    {
        explicit Transport(ScanGate& g) : SimTransport(INTERFACE_TYPE_PORT), gate(g) {}
        uint16_t GetNumberOfConnections(std::stop_token stop = {}) override
        {
            gate.reached = true;
            while (! gate.released && ! stop.stop_requested())
                juce::Thread::sleep(1);
            return 0;
        }
        ScanGate& gate;
    };

    explicit ScanGate(TestFactory& factory) { factory.port = std::make_unique<Transport>(*this); }
    bool waitUntilReached() const
    {
        for (int i = 0; i < 10000 && ! reached; ++i)
            juce::Thread::sleep(1);
        return reached;
    }
    std::atomic<bool> reached{false};
    std::atomic<bool> released{false};
};

} // namespace

// A request while a scan runs is dropped, whether it comes from the timer's
// schedule, the rescan command or the scan's own thread.
TEST_F(ScanTest, AScanRequestWhileTheScanThreadRunsIsDropped)
{
    adapter(ADAPTER_M48, 0x33000001, 0x0102, 0x4A1F);
    tarn::test::scanNow(*mc);
    const auto first = rowNames();
    logger->clear();

    ScanGate gate(factory);
    mc->model().scanDevices();
    ASSERT_TRUE(gate.waitUntilReached());
    EXPECT_TRUE(mc->model().scanRunning());
    mc->model().scanDevices();
    mc->timerCallback(); // the first tick's scan
    clock.advance(20000);
    mc->timerCallback(); // the rescan test
    EXPECT_EQ(logger->count("scanForPCIExpressDevices"), 1);

    gate.released = true;
    ASSERT_TRUE(tarn::test::finishScan(*mc));
    EXPECT_EQ(logger->count("scanForPCIExpressDevices"), 1);
    EXPECT_EQ(rowNames(), first);
    EXPECT_FALSE(mc->model().scanInHand());
}

// The rows on the screen are about to be replaced: no press, programming
// start or firmware download begins while the scan thread runs, and a
// download that ends meanwhile is completed after the hand-over.
TEST_F(ScanTest, NoPressStartOrDownloadBeginsWhileTheScanThreadRuns)
{
    // M48, PCB 3, on a driver this program accepts (no start passes a refused one).
    adapter(ADAPTER_M48, 0x33000001, 0x0102, 0x4A1F, 3).registers[at(pcie::kDriverVersion)] = driverVersionWord(1, 0, 59, 0);
    adapter(ADAPTER_DGX40E, 0x28000002, 0x0102, 0x4A1F, 2);  // DGX40e, PCB 2
    ASSERT_TRUE(tarn::test::settleDownloads(*mc)); // the catalogue of the construction

    // An offer whose file is in the library for the first card, one to
    // download for the second.
    const juce::File file = env.home.support().getChildFile("MXX00207C.bin");
    ASSERT_TRUE(file.replaceWithText("firmware image"));
    auto present = std::make_unique<FirmwareEntry>();
    *present = FirmwareEntry{51, 2, 7, 3, "MXX00207C.bin", "Jan 01, 2026", "MXX00207C.bin", 1, {}, {}};
    present->expectedDigest = *tarn::app::sha256OfFile(file.getFullPathName().toStdString());
    modelState(mc->model()).firmwareEntries.push_back(std::move(present));
    auto remote = std::make_unique<FirmwareEntry>();
    *remote = FirmwareEntry{40, 3, 3, 2, "D40E0303B.bin", "Jan 01, 2026", "D40E0303B.zip", 0, {}, {}};
    modelState(mc->model()).firmwareEntries.push_back(std::move(remote));
    std::vector<tarn::app::RowId> starts;
    modelState(mc->model()).programmingStart = [&starts](tarn::app::Press press) { starts.push_back(press.row); };

    tarn::test::scanNow(*mc);
    ASSERT_EQ(mc->model().rows().size(), 2u);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20); // the choice boxes' notices
    mc->model().updateDeviceStatus();
    DeviceRow* update = mc->model().rows()[0].get();
    DeviceRow* getFirmware = mc->model().rows()[1].get();
    ASSERT_EQ(update->shown.buttonText, "Update");
    ASSERT_EQ(getFirmware->shown.buttonText, "Get Firmware");

    ScanGate gate(factory);
    mc->model().scanDevices();
    ASSERT_TRUE(gate.waitUntilReached());
    // The old rows are still shown, disabled; their presses do nothing.
    EXPECT_FALSE(update->shown.enabled);
    EXPECT_FALSE(mc->rowWidget(update->id)->isEnabled());
    EXPECT_TRUE(mc->rowWidget(update->id)->isVisible());
    mc->rowWidget(update->id)->actionButton->onClick();
    mc->rowWidget(getFirmware->id)->actionButton->onClick();
    mc->model().press(update->id);
    mc->model().press(getFirmware->id);
    EXPECT_TRUE(starts.empty());
    EXPECT_FALSE(modelState(mc->model()).downloadSlot->busy());
    EXPECT_FALSE(logger->containsSubstring("User requested firmware update"));

    // A catalogue that ends during the scan waits for the hand-over.
    const int finishedBefore = logger->count("Download finished");
    ASSERT_TRUE(modelState(mc->model()).downloadSlot->requestCatalogue());
    // The refused connection has ended the transfer (its thread logs the end).
    ASSERT_TRUE(tarn::test::waitFor([&] { return logger->count("Download finished") > finishedBefore; }));
    for (int i = 0; i < 5; ++i)
        mc->timerCallback();
    EXPECT_TRUE(modelState(mc->model()).downloadSlot->busy());

    gate.released = true;
    ASSERT_TRUE(tarn::test::finishScan(*mc));
    mc->timerCallback();
    EXPECT_FALSE(modelState(mc->model()).downloadSlot->busy());

    // The new rows answer.
    ASSERT_EQ(mc->model().rows().size(), 2u);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    mc->model().updateDeviceStatus();
    mc->rowWidget(mc->model().rows()[0]->id)->actionButton->onClick();
    ASSERT_TRUE(tarn::test::settlePress(*mc));
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], mc->model().rows()[0]->id);
}

// Quitting during a scan stops it at its next wait: the teardown does not
// sit out the time-outs of devices that never answer.
TEST_F(ScanTest, QuitDuringAScanStopsItAtItsNextWait)
{
    tarn::SystemClock realClock;
    tarn::test::WatchedClock watched{realClock};
    // The scan's thread reads that clock, the one its component's services
    // give: however the test ends, the scan ends before the clock goes.
    struct EndScanFirst
    {
        std::unique_ptr<MainComponent>& mc;
        ~EndScanFirst() { mc.reset(); }
    } endScanFirst{mc};
    mc.reset();
    env.parts.clock = &watched;
    mc = std::make_unique<MainComponent>(env.services());
    mc->stopTimer();
    tarn::test::takeOverListing(*mc);
    auto port = std::make_unique<SimTransport>(INTERFACE_TYPE_PORT);
    for (int i = 0; i < 4; ++i)
        port->AddConnection(nullptr, "silent"); // each open waits out its reply time-out
    factory.port = std::move(port);
    // The sleeps before the system MIDI phase; the next one is inside the
    // first open's wait.
    std::atomic<int> sleepsBefore{-1};
    factory.duringPortPhase = [&] { sleepsBefore = watched.sleeps(); };

    mc->model().scanDevices();
    ASSERT_TRUE(tarn::test::waitFor([&] { return sleepsBefore >= 0; })) << "the scan did not reach its system MIDI phase";
    ASSERT_TRUE(watched.waitForSleeps(sleepsBefore + 1)) << "the first open did not wait";
    ASSERT_TRUE(mc->model().scanRunning());
    const auto start = std::chrono::steady_clock::now();
    mc.reset();
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The four opens alone would take 4 x 501 ms.
    EXPECT_LT(ms, 1000.0);
    EXPECT_EQ(logger->lines()[logger->lines().size() - 1], "Application Closed");
}

// The local library is hashed off the message thread: a file is listed at
// once, offered by a row only once its digest is known, and that digest is
// the one sha256sum computes.
TEST_F(ScanTest, ALocalFileIsOfferedOnceItsDigestIsKnown)
{
    adapter(ADAPTER_M48, 0x33000001, 0x0102, 0x4A1F, 3); // M48, PCB 3
    tarn::test::scanNow(*mc);
    ASSERT_EQ(mc->model().rows().size(), 1u);
    DeviceRow& row = *mc->model().rows()[0];
    EXPECT_TRUE(row.firmwareChoices.empty());

    const juce::File file = env.home.support().getChildFile("MXX00207C.bin");
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    juce::MemoryBlock bytes(300000);
    juce::Random(7).fillBitsRandomly(bytes.getData(), bytes.getSize());
    ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
    mc->model().listLocalFirmware();
    ASSERT_TRUE(tarn::test::takeOverListing(*mc));
    ASSERT_FALSE(modelState(mc->model()).firmwareEntries.empty());
    FirmwareEntry& entry = *modelState(mc->model()).firmwareEntries.back();
    EXPECT_EQ(entry.fileName(), "MXX00207C.bin");
    EXPECT_TRUE(logger->contains("Found [MXX00207C.bin]"));
    EXPECT_TRUE(entry.digestPending); // until the timer takes the digest
    mc->model().updateFirmwareChoices(row);
    EXPECT_TRUE(row.firmwareChoices.empty());
    EXPECT_FALSE(row.shown.buttonVisible);

    ASSERT_TRUE(tarn::test::finishScan(*mc)); // takes the digests as the timer does
    EXPECT_FALSE(entry.digestPending);
    ASSERT_FALSE(row.firmwareChoices.empty());
    EXPECT_EQ(row.firmwareChoices.back(), &entry);
    EXPECT_EQ(row.selectedFirmware, &entry);

    juce::ChildProcess sum;
    ASSERT_TRUE(sum.start(juce::StringArray{"sha256sum", file.getFullPathName()}));
    const juce::String expected = sum.readAllProcessOutput().substring(0, 64);
    EXPECT_EQ(juce::String::toHexString(entry.computedDigest.data(), 32, 0), expected);
    EXPECT_EQ(entry.expectedDigest, entry.computedDigest);
}

// A digest that becomes known refills only the rows its file suits: another
// row keeps the offer its user chose.
TEST_F(ScanTest, ADigestRefillsOnlyTheRowsItsFileSuits)
{
    adapter(0x33, 0x33000001, 0x0102, 0x4A1F, 3); // M48, PCB 3
    adapter(0x29, 0x29002004, 0x0003, 0);         // DGX40e, PCB 1
    for (const uint8_t low : {3, 4})
    {
        auto offer = std::make_unique<FirmwareEntry>();
        *offer = FirmwareEntry{40, 3, low, 1, "D40E030" + juce::String(low) + "A.bin", "Jan 01, 2026",
                               "D40E030" + juce::String(low) + "A.zip", 0, {}, {}};
        modelState(mc->model()).firmwareEntries.push_back(std::move(offer));
    }
    tarn::test::scanNow(*mc);
    ASSERT_EQ(mc->model().rows().size(), 2u);
    DeviceRow& m48 = *mc->model().rows()[0];
    DeviceRow& dgx = *mc->model().rows()[1];

    const juce::File file = env.home.support().getChildFile("MXX00207C.bin");
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(file.replaceWithText("firmware image"));
    mc->model().listLocalFirmware();
    ASSERT_TRUE(tarn::test::takeOverListing(*mc));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20); // the choice boxes' notices
    // The box's item ids count every choice the row has had; the last two are 3.3 and 3.4.
    const size_t choices = dgx.firmwareChoices.size();
    ASSERT_GE(choices, 2u);
    const int userChoice = tarn::app::kFirstChoiceId + static_cast<int>(choices) - 2;
    ASSERT_EQ(dgx.firmwareChoices[choices - 2], modelState(mc->model()).firmwareEntries[0].get());
    ASSERT_EQ(dgx.shown.selectedId, userChoice + 1); // the highest, 3.4
    mc->rowWidget(dgx.id)->firmwareBox->setSelectedId(userChoice, juce::dontSendNotification); // the user picks 3.3
    mc->model().choose(dgx.id, mc->rowWidget(dgx.id)->firmwareBox->getSelectedId());
    ASSERT_EQ(dgx.selectedFirmware, modelState(mc->model()).firmwareEntries[0].get());
    EXPECT_TRUE(m48.firmwareChoices.empty()); // until the digest is known

    ASSERT_TRUE(tarn::test::finishScan(*mc)); // takes the digest as the timer does
    ASSERT_EQ(m48.firmwareChoices.size(), 1u);
    EXPECT_EQ(m48.selectedFirmware, modelState(mc->model()).firmwareEntries.back().get());
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_EQ(dgx.firmwareChoices.size(), choices); // not refilled
    EXPECT_EQ(dgx.shown.selectedId, userChoice);
    EXPECT_EQ(dgx.selectedFirmware, modelState(mc->model()).firmwareEntries[0].get());
}
