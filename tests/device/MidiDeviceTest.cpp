// Opening, polling and closing a device: end to end through the driver MIDI
// transport and the simulated driver, and on a plain simulated transport.
#include "device/MidiHal.h"
#include "sim/SimDriver.h"
#include "tests/common/CapturingLogger.h"
#include "tests/device/DeviceTestSupport.h"

#include <algorithm>

using namespace tarn::test;
using tarn::sim::SimDriver;
using tarn::sim::SimSysExDevice;
namespace drv = tarn::driver;
namespace sysex = tarn::sysex;

namespace
{

// A simulated driver with one Thunderbolt adapter whose MIDI tunnel leads to
// a simulated device, and the driver MIDI transport on it.
struct HalRig
{
    explicit HalRig(const SimSysExDevice::Profile& profile, uint16_t kind = 0x2614)
    {
        driver.AddAdapter(kind);
        sim = &driver.AttachMidiDevice(0, std::make_shared<SimSysExDevice>());
        FillRegisters(*sim);
        sim->ApplyProfile(profile);
        auto mixer = std::make_unique<CMixerAPI>(driver);
        EXPECT_EQ(mixer->Open(), 0);
        hal.SetMixer(std::move(mixer));
        hal.AddConnection(0);
    }

    // The driver, its tunnel's device and the devices opened on it keep time on it.
    tarn::ManualClock clock{1000, 1};
    SimDriver driver{clock};
    SimSysExDevice* sim = nullptr;
    CMidiHal hal;
};

bool IsWrite(const SimSysExDevice::Received& r, uint16_t address, uint8_t value)
{
    return r.type == sysex::kTypeRegisterWrite && r.valid && r.address == address && r.value == value;
}

size_t CountWrites(const SimSysExDevice& sim, uint16_t address, uint8_t value)
{
    size_t n = 0;
    for (const auto& r : sim.received())
        n += IsWrite(r, address, value) ? 1 : 0;
    return n;
}

} // namespace

TEST(MidiDeviceOpen, EachFamilyThroughTheDriverTunnel)
{
    struct Case
    {
        const char* name;
        SimSysExDevice::Profile profile;
        Ranges reads;
        uint8_t linkState;
        bool extendedAddressing;
        bool extendedRefresh;
        int closingRegister; // -1: none
    };
    const Ranges kCantorKOther{{1, 31},      {256, 767},   {768, 903},   {1024, 1535}, {2048, 3071},
                               {3072, 4095}, {4096, 5119}, {5120, 6143}, {1, 58}};
    const Ranges kCantorKVeder{{1, 31},      {1, 31},      {256, 463},   {512, 767},   {768, 903},
                               {1024, 1535}, {2048, 2559}, {2560, 3071}, {3072, 3583}, {3584, 4095},
                               {4096, 4607}, {4608, 5119}, {5120, 5631}, {5632, 6143}};
    const Case cases[] = {
        {"Cantor 16", SimSysExDevice::Cantor16(0, 17), {{1, 31}}, LINK_IDLE, false, true, -1},
        {"Cantor 8 on VE-DER", SimSysExDevice::Cantor8(HOST_CARD_VEDER, 16), {{1, 31}}, LINK_IDLE, false, false, -1},
        {"Duma, new firmware", SimSysExDevice::Duma(0, 6, 1),
         {{1, 31}, {32, 127}, {256, 511}, {512, 575}, {1024, 2047}}, LINK_IDLE, true, false, REG_DUMA_LINK},
        {"Duma, PCB 4", SimSysExDevice::Duma(HOST_CARD_VEDER, 5, 4),
         {{1, 31}, {32, 127}, {256, 511}, {512, 575}, {1024, 2047}}, LINK_IDLE, true, false, REG_DUMA_LINK},
        {"Duma, old", SimSysExDevice::Duma(0, 5, 3), {{1, 31}, {32, 127}}, LINK_IDLE, false, false, REG_DUMA_LINK},
        {"Cantor(k)", SimSysExDevice::CantorK(0), kCantorKOther, LINK_REFRESH, true, false, REG_CANTORK_LINK},
        {"Cantor(k) on VE-DER", SimSysExDevice::CantorK(HOST_CARD_VEDER), kCantorKVeder, LINK_REFRESH, true, false,
         REG_CANTORK_LINK},
        {"Cantor(k) reporting 39", SimSysExDevice::CantorKAsCantor(39), kCantorKOther, LINK_REFRESH, true, false,
         REG_CANTORK_LINK},
    };
    for (const auto& c : cases)
    {
        HalRig rig(c.profile);
        auto device = std::make_unique<CMidiDevice>(rig.clock);
        ASSERT_TRUE(device->Open(&rig.hal, 0)) << c.name;
        EXPECT_EQ(rig.sim->readRequests(), c.reads) << c.name;
        EXPECT_EQ(device->GetLinkState(), c.linkState) << c.name;
        EXPECT_EQ(device->IsExtendedAddressing(), c.extendedAddressing) << c.name;
        EXPECT_EQ(device->IsExtendedRefresh(), c.extendedRefresh) << c.name;
        EXPECT_EQ(device->GetTransport(), &rig.hal) << c.name;
        // Every register read lands in the image.
        for (const auto& [start, end] : c.reads)
            for (uint32_t a = start; a <= end; ++a)
                ASSERT_EQ(device->m_Registers[a], a == 27 && rig.sim->GetRegister(27) == 0xA5 ? 0 : rig.sim->GetRegister(a))
                    << c.name << " register " << a;
        if (c.closingRegister >= 0)
        {
            EXPECT_EQ(CountWrites(*rig.sim, static_cast<uint16_t>(c.closingRegister), 0), 1u) << c.name;
            EXPECT_EQ(device->m_Registers[c.closingRegister], 0) << c.name;
        }
        EXPECT_EQ(rig.driver.MalformedCallCount(), 0u) << c.name;

        // Closing: the closing write again, then the tunnel stops.
        device.reset();
        if (c.closingRegister >= 0)
            EXPECT_EQ(CountWrites(*rig.sim, static_cast<uint16_t>(c.closingRegister), 0), 2u) << c.name;
        EXPECT_FALSE(rig.driver.adapter(0).midiStarted) << c.name;
        EXPECT_FALSE(rig.hal.IsOpen(0)) << c.name;
    }
}

TEST(MidiDeviceOpen, SilentDeviceLeavesTheDeviceDetachedAndTheTunnelStopped)
{
    CapturingLogger logger;
    HalRig rig(SimSysExDevice::Duma());
    rig.sim->faults().silentReplies = -1;
    auto device = std::make_unique<CMidiDevice>(rig.clock);
    EXPECT_FALSE(device->Open(&rig.hal, 0));
    EXPECT_EQ(device->GetTransport(), nullptr);
    EXPECT_EQ(device->GetConnectionIndex(), 0);
    EXPECT_FALSE(rig.hal.IsOpen(0));
    EXPECT_FALSE(rig.driver.adapter(0).midiStarted);
    EXPECT_EQ(rig.driver.CallCount(drv::kSelectorMidiStop), 1u);
    EXPECT_EQ(logger.count("CSysExRegisters::WaitForResponse TIMEOUT"), 1);

    const size_t callsBefore = rig.driver.calls().size();
    device.reset(); // uses no transport
    EXPECT_EQ(rig.driver.calls().size(), callsBefore);
    EXPECT_EQ(CountWrites(*rig.sim, REG_DUMA_LINK, 0), 0u);
}

namespace
{

// A clock that moves by the time slept, and by 1 ms for every 1000 readings
// in a row without a sleep, so that a wait that spins instead of sleeping
// ends too and shows itself in the counts. Load cannot change what it counts.
class PacedClock final : public tarn::Clock
{
public:
    uint32_t nowMs() override
    {
        ++readings;
        if (++readingsSinceSleep % 1000 == 0)
            ++now;
        return now;
    }
    void sleepMs(uint32_t ms) override
    {
        ++sleeps;
        slept += ms;
        longestSleep = std::max(longestSleep, ms);
        if (sleeps > 1)
            mostReadingsBetweenSleeps = std::max(mostReadingsBetweenSleeps, readingsSinceSleep);
        readingsSinceSleep = 0;
        now += ms;
    }

    uint32_t now = 1000;
    uint64_t readings = 0, readingsSinceSleep = 0, mostReadingsBetweenSleeps = 0;
    uint64_t sleeps = 0, slept = 0;
    uint32_t longestSleep = 0;
};

} // namespace

// A device that never answers, behind a driver that answers every read with
// nothing or with an endless stream of bytes: the wait sleeps through its
// time in short polls, each with a bounded drain, and ends at its time-out.
TEST(MidiDeviceOpen, WaitingForAnAbsentReplyCostsLittleAndEnds)
{
    struct Case
    {
        const char* name;
        uint32_t reportedLength; // 0: the driver reports what it has (nothing)
        size_t maxReadsPerPoll;
    };
    const Case cases[] = {
        {"silent device", 0, 1},
        // A full block every time: the drain stops at its budget.
        {"driver that never stops reporting data", 5000,
         CSysExRegisters::kServiceBudgetBytes / drv::kMidiDataSize},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CapturingLogger logger;
        HalRig rig(SimSysExDevice::Duma());
        PacedClock clock;
        rig.sim->faults().silentReplies = -1;
        rig.driver.adapter(0).reportedMidiLength = c.reportedLength;
        CMidiDevice device(clock);
        rig.driver.ClearCalls();

        const uint32_t began = clock.now;
        EXPECT_FALSE(device.Open(&rig.hal, 0));
        const uint32_t waited = clock.now - began;
        EXPECT_EQ(logger.count("CSysExRegisters::WaitForResponse TIMEOUT"), 1);
        EXPECT_GE(waited, CSysExRegisters::kWaitTimeoutMs);
        EXPECT_LT(waited, CSysExRegisters::kWaitTimeoutMs + 20);
        // The time passed asleep, not spinning on the clock ...
        EXPECT_GE(clock.slept + 2, CSysExRegisters::kWaitTimeoutMs);
        EXPECT_LE(clock.mostReadingsBetweenSleeps, 4 * (c.maxReadsPerPoll + 1));
        // ... in polls at most 10 ms apart, not one long sleep ...
        EXPECT_LE(clock.longestSleep, 10u);
        EXPECT_GE(clock.sleeps, CSysExRegisters::kWaitTimeoutMs / 10);
        // ... each poll with a bounded drain of the driver.
        const size_t reads = rig.driver.CallCount(drv::kSelectorMidiRead);
        EXPECT_GE(reads, clock.sleeps);
        EXPECT_LE(reads, (clock.sleeps + 1) * c.maxReadsPerPoll);
    }
}

TEST(MidiDeviceOpen, WeftTransportIsToldWhetherTheDeviceAnswered)
{
    {
        DeviceRig rig(SimSysExDevice::CantorK(), INTERFACE_TYPE_WEFT);
        rig.sim.faults().silentReplies = -1;
        EXPECT_FALSE(rig.Open());
        EXPECT_EQ(rig.connection().openFailedFlag, 1);
        EXPECT_FALSE(rig.connection().open);
    }
    {
        DeviceRig rig(SimSysExDevice::CantorK(), INTERFACE_TYPE_WEFT);
        EXPECT_TRUE(rig.Open());
        EXPECT_EQ(rig.connection().openFailedFlag, 0);
        EXPECT_EQ(rig.device.GetLinkState(), LINK_IDLE); // only the driver tunnel refreshes a Cantor(k)
    }
}

TEST(MidiDeviceOpen, SlowSplitRepliesBehindGarbageStillOpen)
{
    DeviceRig rig(SimSysExDevice::Duma(HOST_CARD_VEDER, 7, 4));
    FillRegisters(rig.sim);
    rig.sim.ApplyProfile(SimSysExDevice::Duma(HOST_CARD_VEDER, 7, 4));
    auto& f = rig.sim.faults();
    f.garbageReplies = -1;
    f.splitChunk = 5;
    f.replyDelayMs = 40;
    ASSERT_TRUE(rig.Open());
    for (uint32_t a = 1024; a <= 2047; ++a)
        ASSERT_EQ(rig.device.m_Registers[a], rig.sim.GetRegister(a)) << a;
    EXPECT_EQ(rig.device.m_Registers[REG_DEVICE_ID], FAMILY_DUMA);
}

TEST(MidiDeviceOpen, ABrokenReplyCostsOneReadOnly)
{
    CapturingLogger logger;
    DeviceRig rig(SimSysExDevice::Cantor16());
    ASSERT_TRUE(rig.Open());
    auto& f = rig.sim.faults();
    f.truncatedReplies = 1;
    EXPECT_FALSE(rig.device.ReadRegisters(1, 31));
    EXPECT_TRUE(rig.device.ReadRegisters(1, 31));
    f.corruptedReplies = 1;
    f.corruptOffset = 2; // the maker's id
    EXPECT_FALSE(rig.device.ReadRegisters(1, 31));
    EXPECT_TRUE(rig.device.ReadRegisters(1, 31));
    f.corruptedReplies = 1;
    f.corruptOffset = 12; // a value: still a well-formed reply
    f.corruptXor = 0x01;
    EXPECT_TRUE(rig.device.ReadRegisters(1, 31));
    EXPECT_EQ(logger.count("CSysExRegisters::WaitForResponse TIMEOUT"), 2);
}

namespace
{

// A device opened on a plain simulated transport, then polled on a clock
// that moves only when the test says.
class PollTest : public ::testing::Test
{
protected:
    void OpenAs(const SimSysExDevice::Profile& p)
    {
        rig.reset(); // its clock must go before the next one is installed
        rig = std::make_unique<DeviceRig>(p);
        ASSERT_TRUE(rig->Open());
        rig->clock.setStepPerReading(0);
        rig->sim.clearReceived();
    }

    // Services the device count times, advancing the clock by stepMs before each.
    Ranges Run(int count, uint32_t stepMs)
    {
        const size_t before = rig->sim.readRequests().size();
        for (int i = 0; i < count; ++i)
        {
            rig->clock.advance(stepMs);
            rig->device.ProcessInput();
        }
        const Ranges all = rig->sim.readRequests();
        return Ranges(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    }

    std::unique_ptr<DeviceRig> rig;
};

} // namespace

TEST_F(PollTest, VederCantorEightStepCycle)
{
    OpenAs(SimSysExDevice::Cantor8(HOST_CARD_VEDER, 17));
    rig->device.SetLinkState(LINK_REFRESH);
    const Ranges cycle{{1, 24}, {64, 255}, {256, 383}, {64, 255}, {1, 24}, {64, 255}, {1, 24}, {64, 255}};
    Ranges twice = cycle;
    twice.insert(twice.end(), cycle.begin(), cycle.end());
    EXPECT_EQ(Run(16, 101), twice);
}

TEST_F(PollTest, VederCantorWithoutExtendedRefresh)
{
    OpenAs(SimSysExDevice::Cantor16(HOST_CARD_VEDER, 16));
    rig->device.SetLinkState(LINK_REFRESH);
    EXPECT_EQ(Run(8, 101),
              (Ranges{{1, 24}, {64, 255}, {64, 255}, {64, 255}, {1, 24}, {64, 255}, {1, 24}, {64, 255}}));
}

TEST_F(PollTest, FortyStepCycleWithRegister32)
{
    for (bool extended : {true, false})
    {
        OpenAs(SimSysExDevice::Cantor16(0, extended ? 17 : 3));
        rig->sim.SetRegister(REG_CANTOR_EXTRA, 0xFF);
        rig->device.m_Registers[REG_CANTOR_EXTRA] = 0xFF;
        rig->device.SetLinkState(LINK_REFRESH);
        Ranges expected;
        for (int step = 0; step < 40; ++step)
        {
            Range r;
            if (step % 2 == 1)
                r = {64, 127};
            else if (step % 8 == 0)
                r = {1, 24};
            else if (step == 2 || step == 12 || step == 22 || step == 34)
                r = {128, 191};
            else if (step == 6 || step == 18 || step == 28 || step == 38)
                r = extended ? Range{256, 319} : Range{128, 191};
            else if (step == 4 || step == 14 || step == 26 || step == 36)
                r = {192, 255};
            else
                r = extended ? Range{320, 383} : Range{192, 255}; // 10, 20, 30
            expected.push_back(r);
        }
        expected.push_back({32, 32});
        expected.push_back({1, 24}); // the cycle starts again
        EXPECT_EQ(Run(41, 101), expected) << extended;

        // Without 0xFF in register 32 the cycle has no extra read.
        rig->sim.SetRegister(REG_CANTOR_EXTRA, 0);
        rig->device.m_Registers[REG_CANTOR_EXTRA] = 0;
        const Ranges again = Run(40, 101);
        EXPECT_EQ(std::count(again.begin(), again.end(), Range{32, 32}), 0) << extended;
        EXPECT_EQ(again.size(), 40u);
    }
}

TEST_F(PollTest, RefreshIntervalWithoutReplies)
{
    OpenAs(SimSysExDevice::Duma());
    rig->device.SetLinkState(LINK_REFRESH);
    rig->sim.faults().silentReplies = -1;
    EXPECT_EQ(Run(1, 101), (Ranges{{0, 125}}));
    EXPECT_TRUE(Run(1, 100).empty());
    EXPECT_EQ(Run(1, 1), (Ranges{{0, 125}}));
    EXPECT_TRUE(Run(10, 10).empty());
    EXPECT_EQ(Run(1, 1), (Ranges{{0, 125}}));
}

TEST_F(PollTest, RefreshFollowsEachParsedReply)
{
    OpenAs(SimSysExDevice::Duma());
    rig->device.SetLinkState(LINK_REFRESH);
    EXPECT_EQ(Run(1, 101), (Ranges{{0, 125}}));
    EXPECT_EQ(Run(3, 0), (Ranges(3, Range{0, 125}))); // each reply asks for the next at once
}

TEST_F(PollTest, DeviceSideProgrammingPollsEvery101ms)
{
    OpenAs(SimSysExDevice::Cantor16());
    rig->device.SetLinkState(LINK_DEVICE_PROGRAMMING);
    EXPECT_EQ(Run(1, 101), (Ranges{{56, 58}}));
    EXPECT_TRUE(Run(1, 100).empty());
    EXPECT_EQ(Run(1, 1), (Ranges{{56, 58}}));
    // The reply does not hurry the next request.
    EXPECT_TRUE(Run(5, 20).empty());
    EXPECT_EQ(Run(1, 1), (Ranges{{56, 58}}));
    const auto last = rig->sim.received().back();
    EXPECT_EQ(Bytes(last.bytes.begin() + 4, last.bytes.begin() + 7), (Bytes{0x69, 0x60, 0x04}));
}

TEST_F(PollTest, KeepAliveOnlyForDumaAndCantorKOnVeder)
{
    OpenAs(SimSysExDevice::Duma(HOST_CARD_VEDER));
    EXPECT_EQ(Run(1, 3001), (Ranges{{1, 31}}));
    EXPECT_TRUE(Run(1, 3000).empty());
    EXPECT_EQ(Run(1, 1), (Ranges{{1, 31}}));
    EXPECT_TRUE(Run(2, 1500).empty());
    EXPECT_EQ(Run(1, 1), (Ranges{{1, 31}}));

    OpenAs(SimSysExDevice::Cantor8(HOST_CARD_VEDER));
    EXPECT_TRUE(Run(4, 3001).empty());
    OpenAs(SimSysExDevice::Duma(0));
    EXPECT_TRUE(Run(4, 3001).empty());
    OpenAs(SimSysExDevice::CantorK(HOST_CARD_VEDER)); // on a plain transport it stays in state 0
    EXPECT_EQ(Run(1, 3001), (Ranges{{1, 31}}));
}

TEST_F(PollTest, AbortedDevicePollsItsIdentity)
{
    OpenAs(SimSysExDevice::Duma());
    rig->device.AbortProgramming();
    EXPECT_EQ(Run(1, 51), (Ranges{{0, 125}}));
    EXPECT_TRUE(Run(1, 50).empty());
    EXPECT_EQ(Run(1, 1), (Ranges{{0, 125}}));
    OpenAs(SimSysExDevice::Cantor16());
    rig->device.AbortProgramming();
    EXPECT_EQ(Run(1, 51), (Ranges{{1, 24}}));
}

TEST_F(PollTest, NoPollsDuringTheTransfer)
{
    OpenAs(SimSysExDevice::Duma(HOST_CARD_VEDER));
    for (uint8_t state : {LINK_TRANSFER, LINK_VERIFY})
    {
        rig->device.SetLinkState(state);
        EXPECT_TRUE(Run(5, 4000).empty()) << int(state);
    }
}
