/*
 * Tests CMidiHal, which reaches MIDI through a CMixerAPI opened on a simulated driver with three
 * adapters, one connection per adapter index. The fixture hands the opened mixer to the HAL,
 * registers connections 0 to 2, then clears the driver's call log so each test counts only its own
 * calls. The tests cover naming, idempotent start and stop, the length-prefixed write block,
 * buffered reads in Service, out-of-range indexes and the stops the destructor issues.
 */
#include "device/MidiHal.h"
#include "sim/SimDriver.h"
#include "tests/common/CapturingLogger.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

using tarn::sim::SimDriver;
using tarn::sim::SimSysExDevice;
namespace drv = tarn::driver;

namespace
{

class MidiHalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The three adapter kinds give three different connection names in ConnectionNames; the
        // last one has no name of its own and comes back as "Unknown!".
        driver.AddAdapter(0x6016);
        driver.AddAdapter(0x2714);
        driver.AddAdapter(0x26);
        device = &driver.AttachMidiDevice(0, std::make_shared<SimSysExDevice>());
        auto mixer = std::make_unique<CMixerAPI>(driver);
        // Open returns 0 on success; a failure here ends SetUp before the HAL exists.
        ASSERT_EQ(mixer->Open(), 0);
        hal = std::make_unique<CMidiHal>();
        hal->SetMixer(std::move(mixer));
        for (uint16_t i = 0; i < 3; ++i)
            ASSERT_TRUE(hal->AddConnection(i));
        // Drops the calls made by Open and AddConnection, so counts such as
        // CallCount(kSelectorMidiStart) start at zero in every test.
        driver.ClearCalls();
    }

    tarn::test::CapturingLogger logger;
    SimDriver driver;
    SimSysExDevice* device = nullptr;
    // Declared after driver, so it is destroyed first, while the driver its mixer calls still
    // exists.
    std::unique_ptr<CMidiHal> hal;
};

} // namespace

TEST_F(MidiHalTest, ConnectionNames)
{
    char name[32];
    ASSERT_TRUE(hal->GetConnectionName(0, name, sizeof(name)));
    EXPECT_STREQ(name, "Thunderbolt 3");
    ASSERT_TRUE(hal->GetConnectionName(1, name, sizeof(name)));
    EXPECT_STREQ(name, "Thunderbolt");
    ASSERT_TRUE(hal->GetConnectionName(2, name, sizeof(name)));
    EXPECT_STREQ(name, "Unknown!");
    char small[5];
    // A five-byte buffer holds four characters and the terminator, so "Thunderbolt 3" comes back
    // as "Thun".
    ASSERT_TRUE(hal->GetConnectionName(0, small, sizeof(small)));
    EXPECT_STREQ(small, "Thun"); // cut, and terminated
    // Index 3 is one past the three connections added in SetUp.
    EXPECT_FALSE(hal->GetConnectionName(3, name, sizeof(name)));
    EXPECT_EQ(hal->GetInterfaceType(), INTERFACE_TYPE_HAL);
    EXPECT_EQ(hal->GetNumberOfConnections(), 3);
    EXPECT_FALSE(hal->SelectAlternatePort(0, true));
}

TEST_F(MidiHalTest, StartAndStopAreIdempotent)
{
    // Stop on a connection that was never started reports success without calling the driver,
    // which the single stop counted below confirms.
    EXPECT_TRUE(hal->Stop(0)); // not started: no driver call
    EXPECT_TRUE(hal->Start(0));
    EXPECT_TRUE(hal->Start(0));
    EXPECT_TRUE(hal->IsOpen(0));
    EXPECT_TRUE(driver.adapter(0).midiStarted);
    EXPECT_EQ(driver.CallCount(drv::kSelectorMidiStart), 1u);
    EXPECT_TRUE(hal->Stop(0));
    EXPECT_TRUE(hal->Stop(0));
    EXPECT_FALSE(hal->IsOpen(0));
    EXPECT_EQ(driver.CallCount(drv::kSelectorMidiStop), 1u);
    EXPECT_FALSE(driver.adapter(0).midiStarted);
}

TEST_F(MidiHalTest, FailedStartStillMarksTheConnectionStarted)
{
    driver.FailSelector(1, drv::kSelectorMidiStart, 1);
    EXPECT_FALSE(hal->Start(1));
    EXPECT_TRUE(logger.contains("CMidiHal::Start Failed!"));
    // Even after the failed start the connection counts as open, so the second Start returns true
    // without another driver call and the count stays at 1.
    EXPECT_TRUE(hal->IsOpen(1));
    EXPECT_TRUE(hal->Start(1));
    EXPECT_EQ(driver.CallCount(drv::kSelectorMidiStart), 1u);
}

TEST_F(MidiHalTest, WriteBuildsOneZeroFilledBlock)
{
    const uint8_t msg[] = {0xF0, 0x00, 0x66, 0x2B, 0x68, 0x04, 0x3C, 0xF7};
    EXPECT_FALSE(hal->Write(0, msg, sizeof(msg))); // not started
    EXPECT_EQ(logger.count("CMidiHal::MIDIWrite Failed!"), 1);
    EXPECT_EQ(driver.CallCount(drv::kSelectorMidiWrite), 0u);

    ASSERT_TRUE(hal->Start(0));
    ASSERT_TRUE(hal->Write(0, msg, sizeof(msg)));
    // The block is a 4-byte length followed by the message, with the rest of the kMidiBlockSize
    // bytes zeroed.
    const auto& block = driver.adapter(0).lastMidiWriteBlock;
    ASSERT_EQ(block.size(), drv::kMidiBlockSize);
    uint32_t length = 0;
    std::memcpy(&length, block.data(), 4);
    EXPECT_EQ(length, sizeof(msg));
    EXPECT_EQ(std::memcmp(block.data() + 4, msg, sizeof(msg)), 0);
    EXPECT_TRUE(std::all_of(block.begin() + 4 + sizeof(msg), block.end(), [](uint8_t b) { return b == 0; }));
    // The write also leads to one read request on the simulated device, recorded as the pair {1,
    // 31}.
    ASSERT_EQ(device->readRequests().size(), 1u);
    EXPECT_EQ(device->readRequests()[0], (std::pair<uint16_t, uint16_t>{1, 31}));

    // The write selector fails for this one call; later writes go through again, as the 2048-byte
    // write below shows.
    driver.FailSelector(0, drv::kSelectorMidiWrite, 1);
    EXPECT_FALSE(hal->Write(0, msg, sizeof(msg)));
    EXPECT_EQ(logger.count("CMidiHal::MIDIWrite Failed!"), 2);

    // 2049 bytes is one more than the largest write accepted: it is refused with a log line naming
    // its size, while 2048 bytes go through.
    std::vector<uint8_t> tooLong(2049, 0x10);
    EXPECT_FALSE(hal->Write(0, tooLong.data(), 2049));
    EXPECT_TRUE(logger.contains("CMidiHal::MIDIWrite: block of 2049 bytes refused"));
    std::vector<uint8_t> longest(2048, 0x10);
    EXPECT_TRUE(hal->Write(0, longest.data(), 2048));
    EXPECT_EQ(driver.MalformedCallCount(), 0u);
}

TEST_F(MidiHalTest, OutOfRangeConnections)
{
    uint8_t buffer[16];
    uint32_t got = 99;
    // 3 is the first unused index, 8 the first index AddConnection refuses, and 0xFFFF the largest
    // uint16_t.
    for (uint16_t index : {3, 8, 0xFFFF})
    {
        EXPECT_FALSE(hal->Start(index));
        // Stop on an unknown index still returns true, as Stop on a connection never started does.
        EXPECT_TRUE(hal->Stop(index));
        EXPECT_FALSE(hal->IsOpen(index));
        EXPECT_FALSE(hal->Write(index, buffer, 4));
        EXPECT_FALSE(hal->Service(index, buffer, sizeof(buffer), &got));
        // Service sets the count to 0 on failure too, overwriting the 99 set above.
        EXPECT_EQ(got, 0u);
    }
    // None of these calls reach the driver.
    EXPECT_TRUE(driver.calls().empty());
    EXPECT_FALSE(hal->AddConnection(8));
    // A CMidiHal without a mixer accepts eight connections, indexes 0 to 7, and refuses another;
    // Write and Start then fail because no mixer was set.
    CMidiHal full;
    for (uint16_t i = 0; i < 8; ++i)
        EXPECT_TRUE(full.AddConnection(i));
    EXPECT_FALSE(full.AddConnection(0));
    EXPECT_FALSE(full.Write(0, buffer, 4)); // no mixer
    EXPECT_FALSE(full.Start(0));
}

TEST_F(MidiHalTest, ServiceKeepsWhatDoesNotFit)
{
    // Forty bytes valued 1 to 40, more than the first Service call can take.
    std::vector<uint8_t> forty(40);
    std::iota(forty.begin(), forty.end(), 1);
    device->Inject(forty);
    uint8_t out[64];
    uint32_t got = 0;
    EXPECT_FALSE(hal->Service(0, out, 10, &got)); // not started
    ASSERT_TRUE(hal->Start(0));

    ASSERT_TRUE(hal->Service(0, out, 10, &got));
    EXPECT_EQ(got, 10u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 10), std::vector<uint8_t>(forty.begin(), forty.begin() + 10));
    // The 30 bytes left over from the first driver read are returned without reading again, so
    // only one read call is counted.
    ASSERT_TRUE(hal->Service(0, out, 64, &got));
    EXPECT_EQ(got, 30u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 30), std::vector<uint8_t>(forty.begin() + 10, forty.end()));
    EXPECT_EQ(driver.CallCount(drv::kSelectorMidiRead), 1u);
    // With nothing held and nothing new, Service still succeeds and reports 0 bytes.
    ASSERT_TRUE(hal->Service(0, out, 64, &got));
    EXPECT_EQ(got, 0u);

    driver.FailSelector(0, drv::kSelectorMidiRead, 1);
    EXPECT_FALSE(hal->Service(0, out, 64, &got));
}

TEST_F(MidiHalTest, ServiceClampsALengthBeyondTheBlock)
{
    // The simulated adapter claims 5000 bytes, more than a block holds; Service returns only
    // kMidiDataSize bytes although a 4095-byte buffer is offered.
    driver.adapter(0).reportedMidiLength = 5000;
    ASSERT_TRUE(hal->Start(0));
    std::vector<uint8_t> out(4095);
    uint32_t got = 0;
    ASSERT_TRUE(hal->Service(0, out.data(), 4095, &got));
    EXPECT_EQ(got, drv::kMidiDataSize);
}

TEST_F(MidiHalTest, DestructorStopsStartedConnections)
{
    ASSERT_TRUE(hal->Start(0));
    ASSERT_TRUE(hal->Start(2));
    // Destroying the HAL stops each started connection, two stop calls for 0 and 2, and through
    // its mixer releases every driver handle.
    hal.reset();
    EXPECT_FALSE(driver.adapter(0).midiStarted);
    EXPECT_FALSE(driver.adapter(2).midiStarted);
    EXPECT_EQ(driver.CallCount(drv::kSelectorMidiStop), 2u);
    EXPECT_EQ(driver.OpenHandleCount(), 0u);
}
