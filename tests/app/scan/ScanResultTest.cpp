// The scan on the test's own thread, checked through what it returns: the
// adapters' rows, the transports and their devices, and its log lines.
#include "tests/app/scan/ScanTestSupport.h"

#include "app/scan/ScanResult.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "device/DeviceIdentity.h"
#include "device/MidiDevice.h"
#include "device/MidiHal.h"
#include "device/MixerAPI.h"
#include "device/SysExRegisters.h"
#include "sim/SimDriver.h"
#include "sim/SimSysExDevice.h"
#include "sim/SimTransport.h"
#include "sim/SimWeftTransport.h"
#include "tests/common/CapturingLogger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace
{

namespace pcie = tarn::device::pcie;
using tarn::device::pcie::driverVersionWord;
using tarn::sim::SimDriver;
using tarn::sim::SimSysExDevice;
using tarn::sim::SimTransport;
using tarn::test::at;

class ScanResultTest : public ::testing::Test
{
protected:
    SimDriver::Adapter& adapter(uint16_t kind, uint32_t serial, uint32_t revision, uint32_t date, uint32_t pcb = 1)
    {
        return tarn::test::addAdapter(driver, kind, serial, revision, date, pcb);
    }

    // The inputs of a scan on the test's factory, driver and clock.
    tarn::app::ScanInputs inputs(tarn::Clock& time)
    {
        tarn::app::ScanInputs in;
        in.factory = &factory;
        in.driver = &driver;
        in.clock = &time;
        return in;
    }

    // A scan as the main component makes one: what the last scan found goes
    // first (its devices, then its transports), and its driver connection
    // is handed in again.
    void scan() { scan(clock); }
    void scan(tarn::Clock& time)
    {
        tarn::app::ScanInputs in = inputs(time);
        if (found)
            in.mixer = std::move(found->mixer);
        found.reset();
        found.emplace(tarn::app::scanDevices(std::move(in)));
    }

    std::vector<juce::String> rowNames() const
    {
        std::vector<juce::String> names;
        for (const auto& r : found->rows)
            names.push_back(r.identity.name);
        return names;
    }

    int onListLines() const { return logger.countStartingWith("On List: Adding Connection"); }

    // Each reading moves the clock, so a device that never answers times out at once.
    tarn::ManualClock clock{1000, 1};
    SimDriver driver{clock};
    tarn::test::TestFactory factory;
    tarn::test::CapturingLogger logger;
    std::optional<tarn::app::ScanResult> found;
};

TEST(DriverVersion, AcceptedVersions)
{
    struct Case
    {
        uint32_t version;
        bool accepted;
    };
    const Case cases[] = {
        {driverVersionWord(1, 0, 58, 7), true},   // 58g
        {driverVersionWord(1, 0, 58, 26), true},  // 58z
        {driverVersionWord(1, 0, 59, 0), true},
        {driverVersionWord(1, 0, 255, 0), true},
        {driverVersionWord(2, 0, 0, 0), true},
        {driverVersionWord(2, 5, 1, 0), true},
        {driverVersionWord(1, 0, 58, 6), false},  // 58f
        {driverVersionWord(1, 0, 58, 0), false},
        {driverVersionWord(1, 0, 57, 9), false},
        {driverVersionWord(1, 1, 60, 0), false},
        {driverVersionWord(0, 9, 99, 0), false},
        {driverVersionWord(0, 0, 0, 0), false},
        {driverVersionWord(3, 0, 0, 0), false},
        {driverVersionWord(255, 0, 59, 0), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String::toHexString(static_cast<int>(c.version)));
        EXPECT_EQ(tarn::app::driverVersionAccepted(c.version), c.accepted);
    }
}

TEST_F(ScanResultTest, AnOldDriverIsReportedAndTheScanGoesOn)
{
    adapter(ADAPTER_M48, 0x33000001, 0x0102, 0x4A1F).registers[at(pcie::kDriverVersion)] =
        driverVersionWord(1, 0, 58, 6);
    scan();
    EXPECT_TRUE(found->driverTooOld);
    EXPECT_TRUE(logger.contains("This application requires a newer version of the Tarn driver."));
    EXPECT_EQ(rowNames(), (std::vector<juce::String>{"1: Tarn M48"}));

    driver.adapter(0).registers[at(pcie::kDriverVersion)] = driverVersionWord(1, 0, 58, 7);
    scan();
    EXPECT_FALSE(found->driverTooOld);
}

TEST_F(ScanResultTest, AdaptersWithTheSameSerialGetOneRow)
{
    adapter(ADAPTER_M48, 0x33000005, 0x0102, 0x4A1F);
    adapter(ADAPTER_M24, 0x33000005, 0x0203, 0x4A1F);
    adapter(ADAPTER_DGX40E, 0, 0x0102, 0x4A1F);
    adapter(ADAPTER_DGX40E_50, 0, 0x0102, 0x4A1F); // a second failed serial read hides a card: logged
    scan();
    EXPECT_EQ(rowNames(), (std::vector<juce::String>{"1: Tarn M48", "3: Tarn DGX40e"}));
    EXPECT_TRUE(logger.contains("Adapter [1] skipped: serial number 33000005 is already listed"));
    EXPECT_TRUE(logger.contains("Adapter [3] skipped: serial number 00000000 is already listed"));
}

TEST_F(ScanResultTest, DriverMidiTunnelsGiveRemoteDevicesAndTheirRows)
{
    auto& dd = adapter(ADAPTER_CANTOR16_TB, 0x14000011, 0x0107, 0x4A1F);
    dd.registers[at(pcie::kDriverVersion)] = driverVersionWord(1, 0, 58, 7);
    dd.registers[at(pcie::kDriverDate)] = 0x4A1F;
    adapter(ADAPTER_DUMA_TB3, 0x16000012, 0x0801, 0);
    adapter(ADAPTER_CANTORK_TB, 0x14000013, 0x0102, 0x4A1F); // on the list, but nothing answers its tunnel
    adapter(ADAPTER_M48, 0x33000014, 0x0102, 0x4A1F);        // a card without a tunnel device
    auto cantor = SimSysExDevice::Cantor16(20);
    auto duma = SimSysExDevice::Duma(22, 6, 4);
    auto& cantorSim = driver.AttachMidiDevice(0, std::make_shared<SimSysExDevice>(cantor));
    driver.AttachMidiDevice(1, std::make_shared<SimSysExDevice>(duma));
    cantorSim.SetRegisters(12, {0x07, 0x15, 0x34, 0x02}); // serial fields B, A, number

    scan();
    EXPECT_TRUE(logger.contains("On List: Adding Connection [0] for Card [0] 2614"));
    EXPECT_TRUE(logger.contains("On List: Adding Connection [1] for Card [1] 3116"));
    EXPECT_TRUE(logger.contains("On List: Adding Connection [2] for Card [2] 6014"));
    EXPECT_EQ(onListLines(), 3);
    EXPECT_TRUE(logger.contains("Driver Version: 1.0 Build 58g"));
    EXPECT_TRUE(logger.contains("Driver Date: Oct 31 2004"));

    ASSERT_NE(found->transports, nullptr);
    ASSERT_NE(found->transports->midiHal, nullptr);
    EXPECT_EQ(found->transports->midiHal->GetNumberOfConnections(), 3);
    EXPECT_NE(found->transports->midiHal->GetMixer(), found->mixer.get());
    ASSERT_EQ(found->remoteDevices.size(), 2u); // the silent tunnel's device is not kept
    EXPECT_EQ(found->remoteDevices[0]->GetConnectionIndex(), 0);
    EXPECT_EQ(found->remoteDevices[1]->GetConnectionIndex(), 1);

    // Four adapter rows, then the two devices' rows.
    ASSERT_GE(found->rows.size(), 6u);
    EXPECT_EQ(found->rows[0].identity.name, "1: Tarn DI-DI in Cantor 16");
    EXPECT_EQ(found->rows[1].identity.name, "2: Tarn DU-DI3 in Duma-TB3");
    const tarn::app::ScannedRow& cantorRow = found->rows[4];
    const tarn::app::ScannedRow& dumaRow = found->rows[5];
    EXPECT_EQ(cantorRow.kind, INTERFACE_TYPE_HAL);
    EXPECT_EQ(cantorRow.device, found->remoteDevices[0].get());
    EXPECT_EQ(cantorRow.identity.name, "Cantor 16-TB");
    EXPECT_EQ(tarn::device::rowSerialNumberText(cantorRow.identity.serialNumber, cantorRow.identity.modelId),
              "2621070564");
    EXPECT_EQ(dumaRow.kind, INTERFACE_TYPE_HAL);
    EXPECT_EQ(dumaRow.device, found->remoteDevices[1].get());
    EXPECT_EQ(dumaRow.identity.name, "Duma-TB3");
}

// On the real clock: a driver whose MIDI reads never stop reporting data
// cannot hold the scan past the device's reply time-out.
TEST_F(ScanResultTest, DriverThatNeverStopsReportingDataEndsTheOpenAndMakesNoRow)
{
    auto& dd = adapter(ADAPTER_CANTOR16_TB, 0x14000011, 0x0107, 0x4A1F);
    dd.registers[at(pcie::kDriverVersion)] = driverVersionWord(1, 0, 58, 7);
    dd.registers[at(pcie::kDriverDate)] = 0x4A1F;
    dd.reportedMidiLength = 5000;
    auto& sim = driver.AttachMidiDevice(0, std::make_shared<SimSysExDevice>(SimSysExDevice::Duma(22, 6, 4)));
    sim.faults().silentReplies = -1;

    tarn::SystemClock realClock;
    const auto start = std::chrono::steady_clock::now();
    scan(realClock);
    const auto elapsedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

    EXPECT_TRUE(logger.contains("On List: Adding Connection [0] for Card [0] 2614"));
    EXPECT_EQ(logger.count("CSysExRegisters::WaitForResponse TIMEOUT"), 1);
    EXPECT_GE(elapsedMs, CSysExRegisters::kWaitTimeoutMs - 1.0);
    EXPECT_LT(elapsedMs, 3.0 * CSysExRegisters::kWaitTimeoutMs);
    EXPECT_TRUE(found->remoteDevices.empty());
    ASSERT_EQ(found->rows.size(), 1u); // the card's own row only
    EXPECT_EQ(found->rows[0].kind, ROW_KIND_PCI_EXPRESS);
}

TEST_F(ScanResultTest, NoDriverMidiConnectionDeletesTheTransport)
{
    adapter(ADAPTER_M48, 0x33000001, 0x0102, 0x4A1F);
    scan();
    ASSERT_NE(found->transports, nullptr);
    EXPECT_EQ(found->transports->midiHal, nullptr);
    EXPECT_EQ(found->transports->midiPort, nullptr);
    EXPECT_EQ(found->transports->midiWeft, nullptr);
    EXPECT_FALSE(logger.containsSubstring("Driver Version"));
    EXPECT_EQ(driver.OpenHandleCount(), 1u); // only pMixerAPI's connection stays
}

TEST_F(ScanResultTest, RemotePhaseRunsWeftThenDriverMidiThenSystemMidi)
{
    adapter(ADAPTER_CANTOR8_TB, 0x14000001, 0x0102, 0x4A1F);
    driver.AttachMidiDevice(0, std::make_shared<SimSysExDevice>(SimSysExDevice::Cantor8(20)));
    SimSysExDevice weftCantor(SimSysExDevice::Cantor16());
    SimSysExDevice portDuma(SimSysExDevice::Duma());
    auto weft = std::make_unique<tarn::sim::SimWeftTransport>();
    weft->AddConnection(&weftCantor);
    auto* weftRaw = weft.get();
    auto port = std::make_unique<SimTransport>(INTERFACE_TYPE_PORT);
    port->AddConnection(nullptr, "silent");
    port->AddConnection(&portDuma, "duma");
    auto* portRaw = port.get();
    factory.weft = std::move(weft);
    factory.port = std::move(port);

    scan();
    ASSERT_EQ(found->remoteDevices.size(), 3u);
    EXPECT_EQ(found->remoteDevices[0]->GetTransport(), weftRaw);
    EXPECT_EQ(found->remoteDevices[1]->GetTransport(), found->transports->midiHal.get());
    EXPECT_EQ(found->remoteDevices[2]->GetTransport(), portRaw);
    EXPECT_EQ(found->remoteDevices[2]->GetConnectionIndex(), 1);
    EXPECT_EQ(found->transports->midiWeft.get(), weftRaw);
    EXPECT_EQ(found->transports->midiPort.get(), portRaw);

    // The next scan has no Weft or system MIDI connections: those places stay empty.
    factory.weft = std::make_unique<tarn::sim::SimWeftTransport>();
    scan();
    EXPECT_EQ(found->transports->midiWeft, nullptr);
    EXPECT_EQ(found->transports->midiPort, nullptr);
    EXPECT_EQ(found->remoteDevices.size(), 1u);
}

// One device reached through two transports (its serial number already
// listed) gets one row, the first transport's; another of the same model
// with a serial number of its own gets its own.
TEST_F(ScanResultTest, ADeviceReachedThroughTwoTransportsIsListedOnce)
{
    SimSysExDevice weftDuma(SimSysExDevice::Duma());
    SimSysExDevice portDuma(SimSysExDevice::Duma());
    SimSysExDevice otherDuma(SimSysExDevice::Duma());
    // Serial numbers programmed (registers 12-15: B, A, number): the same
    // twice, then another.
    weftDuma.SetRegisters(REG_SERIAL_B, {7, 1, 0x34, 0x02});
    portDuma.SetRegisters(REG_SERIAL_B, {7, 1, 0x34, 0x02});
    otherDuma.SetRegisters(REG_SERIAL_B, {7, 1, 0x35, 0x02});
    auto weft = std::make_unique<tarn::sim::SimWeftTransport>();
    weft->AddConnection(&weftDuma);
    auto port = std::make_unique<SimTransport>(INTERFACE_TYPE_PORT);
    port->AddConnection(&portDuma, "same duma");
    port->AddConnection(&otherDuma, "other duma");
    factory.weft = std::move(weft);
    factory.port = std::move(port);

    scan();
    struct EndScanFirst // the scan's devices use the simulated ones
    {
        std::optional<tarn::app::ScanResult>& scanned;
        ~EndScanFirst() { scanned.reset(); }
    } endScanFirst{found};
    ASSERT_EQ(found->remoteDevices.size(), 3u);
    std::vector<std::pair<uint8_t, uint32_t>> rows; // kind, serial number
    for (const auto& r : found->rows)
        rows.emplace_back(r.kind, r.identity.serialNumber);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].first, ROW_KIND_WEFT);
    EXPECT_EQ(rows[1].first, ROW_KIND_MIDI_PORT);
    EXPECT_NE(rows[0].second, rows[1].second);
}

TEST_F(ScanResultTest, FailedOpenMakesANewMixerAtTheNextScan)
{
    adapter(ADAPTER_M48, 0x33000001, 0x0102, 0x4A1F).openFails = true;
    scan();
    EXPECT_TRUE(logger.contains("pMixerAPI->Open Failed"));
    EXPECT_EQ(found->mixer, nullptr);
    EXPECT_TRUE(found->rows.empty());
    EXPECT_TRUE(logger.contains("scanForRemoteDevices")); // the remote phase still runs
    const int made = factory.mixersMade;

    driver.adapter(0).openFails = false;
    logger.clear();
    scan();
    EXPECT_FALSE(logger.contains("pMixerAPI->Open Failed"));
    EXPECT_EQ(factory.mixersMade, made + 2); // a new pMixerAPI and the driver MIDI transport's
    ASSERT_NE(found->mixer, nullptr);
    EXPECT_EQ(rowNames(), (std::vector<juce::String>{"1: Tarn M48"}));

    // An open connection is handed in again and kept.
    const CMixerAPI* kept = found->mixer.get();
    scan();
    EXPECT_EQ(found->mixer.get(), kept);
    EXPECT_EQ(factory.mixersMade, made + 3); // only the driver MIDI transport's
}

// Each of the driver MIDI kinds that the tests above do not use gets a
// connection of its own and its tunnel's device; kinds off the list, placed
// between them, get none. (The driver holds eight adapters.)
TEST_F(ScanResultTest, EachDriverMidiKindGivesItsConnection)
{
    struct Case
    {
        uint16_t kind;
        bool listed;
    };
    const Case cases[] = {
        {ADAPTER_CANTOR8, true}, {ADAPTER_M48, false},    {ADAPTER_CANTOR16, true},   {ADAPTER_DUMA, true},
        {0x19, false},           {ADAPTER_CANTORK, true}, {ADAPTER_CANTORK_TB3, true},
    };
    std::vector<uint16_t> listedAdapters;
    for (uint16_t a = 0; a < std::size(cases); ++a)
    {
        adapter(cases[a].kind, 0x14000100u + a, 0x0801, 0x4A1F);
        driver.AttachMidiDevice(a, std::make_shared<SimSysExDevice>(SimSysExDevice::Duma(22, 6, 4)));
        if (cases[a].listed)
            listedAdapters.push_back(a);
    }

    scan();
    ASSERT_NE(found->transports, nullptr);
    ASSERT_NE(found->transports->midiHal, nullptr);
    CMidiHal& hal = *found->transports->midiHal;
    ASSERT_EQ(hal.GetNumberOfConnections(), listedAdapters.size());
    for (uint16_t i = 0; i < listedAdapters.size(); ++i)
    {
        const uint16_t a = listedAdapters[i];
        SCOPED_TRACE(juce::String::toHexString(cases[a].kind).toStdString());
        EXPECT_EQ(hal.GetAdapterIndex(i), a);
        EXPECT_TRUE(logger.contains(tarn::format("On List: Adding Connection [%d] for Card [%d] %04x", i, a,
                                                 cases[a].kind)));
    }
    EXPECT_EQ(onListLines(), static_cast<int>(listedAdapters.size()));
    // Each connection's device answered and was kept, with its row.
    ASSERT_EQ(found->remoteDevices.size(), listedAdapters.size());
    for (uint16_t i = 0; i < listedAdapters.size(); ++i)
        EXPECT_EQ(found->remoteDevices[i]->GetConnectionIndex(), i);
}

// A Duma-TB is on the driver MIDI list only when its firmware is 6.5 or
// later and no scan before has found it older: the scan starts from what
// the last one left and reports what it leaves.
TEST_F(ScanResultTest, ADumaTbWithOldFirmwareIsReachedOnlyAsAnAdapter)
{
    auto& a = adapter(ADAPTER_DUMA_TB, 0x14000001, 0, 0x4A1F);
    struct Case
    {
        uint32_t revision;
        bool okBefore;
        bool listed;
        bool okAfter;
    };
    const Case cases[] = {
        {0x0506, true, true, true},    // 6.5
        {0x0406, true, false, false},  // 6.4
        {0x0506, false, false, false}, // cleared by an earlier scan: stays cleared
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.revision << " " << c.okBefore);
        a.registers[at(pcie::kFirmwareRevision)] = c.revision;
        logger.clear();
        tarn::app::ScanInputs in = inputs(clock);
        in.dumaTbFirmwareOk = c.okBefore;
        found.reset();
        found.emplace(tarn::app::scanDevices(std::move(in)));
        EXPECT_EQ(found->dumaTbFirmwareOk, c.okAfter);
        EXPECT_EQ(logger.contains("On List: Adding Connection [0] for Card [0] 3114"), c.listed);
        EXPECT_EQ(found->rows.size(), 1u); // still reached as an adapter
    }
}

} // namespace
