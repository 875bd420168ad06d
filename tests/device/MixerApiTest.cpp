/*
 * Tests CMixerAPI against a simulated driver: how Open finds adapters, first by driver name and
 * then by device class, and which adapters it skips; the slots it fills from the index each
 * adapter reports; cached kinds; register, MIDI and programming calls; and replies of the wrong
 * size. The fixture keeps its own driver in use through a ScopedUserClient. Several tests count
 * the driver handles left open, since every adapter counted holds one and a destroyed or failed
 * mixer holds none.
 */
#include "device/MixerAPI.h"
#include "sim/SimDriver.h"
#include "tests/common/CapturingLogger.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

using tarn::sim::SimDriver;
namespace drv = tarn::driver;

namespace
{

class MixerApiTest : public ::testing::Test
{
protected:
    tarn::test::CapturingLogger logger;
    SimDriver driver;
    // Keeps driver in use for the whole test, and that is the driver a CMixerAPI built here
    // reaches; without one, as in MixerApiAbsentDriver, Open finds nothing.
    drv::ScopedUserClient install{driver};
};

} // namespace

TEST_F(MixerApiTest, OpenTable)
{
    // One Open scenario: setup changes a fresh two-adapter driver, result is Open's return (0
    // found, 1 none), byName and byClass tell which pass matched, adapters is the count kept, and
    // logLine, when set, must appear in the log.
    struct Case
    {
        const char* name;
        std::function<void(SimDriver&)> setup;
        uint16_t result;
        bool byName;
        bool byClass;
        uint16_t adapters;
        const char* logLine;
    };
    // An adapter with interface version 4, one that fails to open, and one whose info or index
    // call fails or whose index is above 7 or already taken is left out, and only the other is
    // counted; when the name pass keeps none, the class pass runs.
    const Case cases[] = {
        {"by driver name", [](SimDriver&) {}, 0, true, false, 2, nullptr},
        {"by device class",
         [](SimDriver& d) {
             // Without a service name the name pass matches nothing, and the class pass finds both
             // adapters.
             d.adapter(0).serviceName.clear();
             d.adapter(1).serviceName.clear();
         },
         0, false, true, 2, nullptr},
        {"neither",
         [](SimDriver& d) {
             // With neither name nor class left, both passes run and find nothing, so Open returns
             // 1 with the second-pass flag set.
             for (size_t i = 0; i < 2; ++i)
                 d.adapter(i).serviceName.clear(), d.adapter(i).className.clear();
         },
         1, false, true, 0, nullptr},
        {"version 4 on one", [](SimDriver& d) { d.adapter(0).interfaceVersion = 4; }, 0, true, false, 1, nullptr},
        {"version 4 on all",
         [](SimDriver& d) { d.adapter(0).interfaceVersion = d.adapter(1).interfaceVersion = 4; }, 1, false, true, 0,
         nullptr},
        {"open fails", [](SimDriver& d) { d.adapter(1).openFails = true; }, 0, true, false, 1, nullptr},
        {"selector 0 fails", [](SimDriver& d) { d.FailSelector(0, drv::kSelectorAdapterInfo); }, 0, true, false, 1,
         nullptr},
        {"selector 3 fails", [](SimDriver& d) { d.FailSelector(1, drv::kSelectorAdapterIndex); }, 0, true, false, 1,
         "CMixerAPI::Open: adapter index unavailable, adapter skipped"},
        {"selector 3 above 7", [](SimDriver& d) { d.adapter(1).adapterIndex = 9; }, 0, true, false, 1,
         "CMixerAPI::Open: adapter index 9 out of range, adapter skipped"},
        {"selector 3 twice the same", [](SimDriver& d) { d.adapter(1).adapterIndex = 0; }, 0, true, false, 1,
         "CMixerAPI::Open: adapter index 0 reported twice, adapter skipped"},
    };
    for (const auto& c : cases)
    {
        SimDriver d;
        // Each case builds its own driver and ScopedUserClient, so the mixer sees this driver
        // rather than the fixture's and no case's state reaches the next.
        drv::ScopedUserClient use(d);
        d.AddAdapter(0x24);
        d.AddAdapter(0x3116);
        c.setup(d);
        logger.clear();
        {
            CMixerAPI mixer;
            // A newly built CMixerAPI starts with the static second-pass flag cleared, whatever an
            // earlier case left.
            EXPECT_FALSE(CMixerAPI::SecondPassFlag()) << c.name;
            EXPECT_EQ(mixer.Open(), c.result) << c.name;
            EXPECT_EQ(mixer.GetAdapterCount(), c.adapters) << c.name;
            EXPECT_EQ(mixer.MatchedByDriverName(), c.byName) << c.name;
            EXPECT_EQ(mixer.MatchedByDeviceClass(), c.byClass) << c.name;
            EXPECT_EQ(CMixerAPI::SecondPassFlag(), c.byClass) << c.name;
            // Exactly the adapters counted hold a connection.
            EXPECT_EQ(d.OpenHandleCount(), c.adapters) << c.name;
            if (c.logLine != nullptr)
                EXPECT_TRUE(logger.contains(c.logLine)) << c.name;
            EXPECT_EQ(d.MalformedCallCount(), 0u) << c.name;
        }
        // Once the mixer is destroyed, every handle it opened is closed, in the failing cases too.
        EXPECT_EQ(d.OpenHandleCount(), 0u) << c.name;
    }
}

TEST_F(MixerApiTest, SecondPassFlagStaysUntilTheNextConstruction)
{
    // The adapter keeps its class but loses its service name, so Open succeeds only through the
    // class pass.
    driver.AddAdapter(0x24).serviceName.clear();
    CMixerAPI first;
    ASSERT_EQ(first.Open(), 0);
    ASSERT_TRUE(CMixerAPI::SecondPassFlag());
    driver.ClearCalls();
    // Reopening the same object matches by class at once.
    ASSERT_EQ(first.Open(), 0);
    EXPECT_TRUE(first.MatchedByDeviceClass());
    // Building another CMixerAPI clears the static flag although first still exists.
    CMixerAPI second;
    EXPECT_FALSE(CMixerAPI::SecondPassFlag());
}

TEST_F(MixerApiTest, ReopenHoldsTheHandlesOfOneOpenAndForgetsKinds)
{
    driver.AddAdapter(0x24);
    driver.AddAdapter(0x3114);
    CMixerAPI mixer;
    ASSERT_EQ(mixer.Open(), 0);
    EXPECT_EQ(mixer.GetAdapterKind(1), 0x3114);
    EXPECT_EQ(mixer.GetAdapterKind(1), 0x3114);
    // Two GetAdapterKind calls, one driver call: the kind is cached per slot after the first read.
    EXPECT_EQ(driver.CallCount(1, drv::kSelectorAdapterKind), 1u); // cached
    mixer.SetMidiStarted(1, true);

    driver.adapter(1).kind = 0x3116; // another card plugged in
    // Reopening holds two handles, not four, clears the MIDI-started mark and drops the cached
    // kind, so the new kind is read.
    ASSERT_EQ(mixer.Open(), 0);
    EXPECT_EQ(driver.OpenHandleCount(), 2u);
    EXPECT_FALSE(mixer.IsMidiStarted(1));
    EXPECT_EQ(mixer.GetAdapterKind(1), 0x3116);
    ASSERT_EQ(mixer.Open(), 0);
    EXPECT_EQ(driver.OpenHandleCount(), 2u);

    // A failing reopen leaves nothing open.
    driver.adapter(0).openFails = driver.adapter(1).openFails = true;
    // Both adapters fail to open, so Open returns 1 and the handles of the earlier open are gone
    // as well.
    EXPECT_EQ(mixer.Open(), 1);
    EXPECT_EQ(driver.OpenHandleCount(), 0u);
    EXPECT_FALSE(mixer.HasConnection(0));
}

TEST_F(MixerApiTest, AdapterSlotsFollowSelector3)
{
    // The adapters are added in order 0 and 1 but report slots 5 and 2, and the mixer files them
    // under the reported slots.
    driver.AddAdapter(0x24).adapterIndex = 5;
    driver.AddAdapter(0x61).adapterIndex = 2;
    CMixerAPI mixer;
    ASSERT_EQ(mixer.Open(), 0);
    EXPECT_TRUE(mixer.HasConnection(5));
    EXPECT_TRUE(mixer.HasConnection(2));
    EXPECT_FALSE(mixer.HasConnection(0));
    EXPECT_EQ(mixer.GetAdapterKind(5), 0x24);
    EXPECT_EQ(mixer.GetAdapterKind(2), 0x61);
    uint16_t index = 0;
    ASSERT_TRUE(mixer.GetAdapterIndex(2, &index));
    EXPECT_EQ(index, 2);
    uint8_t info[drv::kAdapterInfoSize];
    ASSERT_TRUE(mixer.GetAdapterInfo(5, info, sizeof(info)));
    EXPECT_EQ(std::memcmp(info, driver.adapter(0).info.data(), sizeof(info)), 0);
    // 100 bytes is less than kAdapterInfoSize, so the call fails rather than copying part of the
    // structure.
    EXPECT_FALSE(mixer.GetAdapterInfo(5, info, 100)); // too small
    EXPECT_EQ(mixer.GetAdapterKind(0), 0);             // no connection
    EXPECT_EQ(mixer.GetAdapterKind(8), 0);             // no such slot
}

TEST_F(MixerApiTest, RegisterCalls)
{
    auto& a = driver.AddAdapter(0x28);
    // The simulated register map is keyed by the same pair of numbers that ReadRegister takes
    // after the slot.
    a.registers[{244, 0}] = 0x28104321;
    a.failingReads.insert({243, 0});
    CMixerAPI mixer;
    ASSERT_EQ(mixer.Open(), 0);

    uint32_t value = 0;
    ASSERT_TRUE(mixer.ReadRegister(0, 244, 0, &value));
    EXPECT_EQ(value, 0x28104321u);
    // The read of 243 is set to fail on the simulated adapter and slot 3 holds no connection, so
    // both reads return false.
    EXPECT_FALSE(mixer.ReadRegister(0, 243, 0, &value));
    EXPECT_FALSE(mixer.ReadRegister(3, 244, 0, &value)); // no connection

    // WriteRegister returns 0 on success and 1 on failure, whether the slot is empty or the driver
    // call fails.
    EXPECT_EQ(mixer.WriteRegister(0, 239, 0, 16), 0);
    ASSERT_EQ(a.registerWrites.size(), 1u);
    EXPECT_EQ(a.registerWrites[0].first, (SimDriver::RegisterKey{239, 0}));
    EXPECT_EQ(a.registerWrites[0].second, 16u);
    EXPECT_EQ(mixer.WriteRegister(4, 239, 0, 16), 1);
    driver.FailSelector(0, drv::kSelectorWriteRegister, 1);
    EXPECT_EQ(mixer.WriteRegister(0, 239, 0, 16), 1);

    // Every register call carries the fixed inputs first.
    for (const auto& c : driver.calls())
        if (c.selector == drv::kSelectorReadRegister || c.selector == drv::kSelectorWriteRegister)
        {
            // The first two scalar inputs of every register call are fixed at 48 and 51, ahead of
            // the caller's values.
            ASSERT_GE(c.scalarsIn.size(), 4u);
            EXPECT_EQ(c.scalarsIn[0], 48u);
            EXPECT_EQ(c.scalarsIn[1], 51u);
        }
    EXPECT_EQ(driver.MalformedCallCount(), 0u);
}

TEST_F(MixerApiTest, ProgrammingCallsAndTheBoundedImageBuffer)
{
    driver.AddAdapter(0x24);
    CMixerAPI mixer;
    ASSERT_EQ(mixer.Open(), 0);
    const std::vector<uint8_t> image(1000, 0x5A);

    CMixerAPI::ControlBlock block{};
    // Prepare fills block from the driver; GetImageBuffer then gives a writable buffer of the
    // prepared size, 1000 bytes, whose contents ProgramStartBlock sends.
    ASSERT_TRUE(mixer.ProgramPrepare(0, 1000, block));
    auto buffer = mixer.GetImageBuffer(0, block);
    ASSERT_EQ(buffer.size(), 1000u);
    std::memcpy(buffer.data(), image.data(), image.size());
    // The first byte of the block selects what is programmed: setting it to 1 shows up as
    // promSelection 1.
    block[0] = 1;
    ASSERT_TRUE(mixer.ProgramStartBlock(0, block));
    EXPECT_EQ(driver.adapter(0).programmedImage, image);
    EXPECT_EQ(driver.adapter(0).promSelection, 1u);
    EXPECT_TRUE(mixer.ProgramEnd(0, block));

    CMixerAPI::ControlBlock forged = block;
    // Changing one bit of the block's fourth byte makes GetImageBuffer return an empty buffer, so
    // the buffer is tied to the block Prepare returned.
    forged[3] ^= 0x40;
    EXPECT_TRUE(mixer.GetImageBuffer(0, forged).empty());

    CMixerAPI::ControlBlock received{};
    // ProgramStartImage sends the image itself and returns the driver's block; its selection 2
    // comes back in the first byte, and the adapter counts a second start but no further end.
    ASSERT_TRUE(mixer.ProgramStartImage(0, 2, image.data(), image.size(), received));
    EXPECT_EQ(received[0], 2);
    EXPECT_EQ(driver.adapter(0).programStarts, 2);
    EXPECT_EQ(driver.adapter(0).programEnds, 1);
    EXPECT_EQ(driver.MalformedCallCount(), 0u);
}

TEST(MixerApiNames, AdapterNames)
{
    // Any kind not in the list, 0 included, gives "Unknown!".
    const std::pair<uint16_t, const char*> cases[] = {
        {0x14, "Tarn DI-DI"},  {0x16, "Tarn DU-DI3"},    {0x61, "Tarn Rook"},     {0x2614, "Cantor 16"},
        {0x2714, "Cantor 8"},  {0x3114, "Duma-TB"},      {0x3116, "Duma-TB3"},    {0x6016, "Cantor(k)-TB3"},
        {0x30, "Tarn DGX40e-50"}, {0x3016, "Unknown!"},  {0, "Unknown!"},         {0x26, "Unknown!"},
    };
    for (const auto& [kind, name] : cases)
        EXPECT_STREQ(CMixerAPI::GetAdapterName(kind), name) << std::hex << kind;
}

TEST(MixerApiAbsentDriver, FindsNothingByDefault)
{
    CMixerAPI mixer;
    // With no driver in use Open finds no adapter, returns 1, and has run the class pass.
    EXPECT_EQ(mixer.Open(), 1);
    EXPECT_EQ(mixer.GetAdapterCount(), 0);
    EXPECT_TRUE(CMixerAPI::SecondPassFlag());
}

TEST_F(MixerApiTest, ARepliedStructureOfTheWrongSizeIsAFailedCall)
{
    driver.AddAdapter(0x2614);
    driver.AddAdapter(0x24);
    CMixerAPI mixer;
    ASSERT_EQ(mixer.Open(), 0);
    uint8_t info[drv::kAdapterInfoSize];
    ASSERT_TRUE(mixer.GetAdapterInfo(0, info, sizeof(info)));
    ASSERT_TRUE(mixer.MidiStart(0));
    drv::MidiBlock block;
    ASSERT_TRUE(mixer.MidiRead(0, block));
    CMixerAPI::ControlBlock control{};
    ASSERT_TRUE(mixer.ProgramPrepare(1, 64, control));
    const std::vector<uint8_t> image(64, 0x5A);
    CMixerAPI::ControlBlock started{};
    ASSERT_TRUE(mixer.ProgramStartImage(1, 1, image.data(), image.size(), started));

    // The same calls, answered one byte short.
    driver.adapter(0).structOutShortfall = 1;
    driver.adapter(1).structOutShortfall = 1;
    EXPECT_FALSE(mixer.GetAdapterInfo(0, info, sizeof(info)));
    EXPECT_FALSE(mixer.MidiRead(0, block));
    EXPECT_FALSE(mixer.ProgramPrepare(1, 64, control));
    EXPECT_FALSE(mixer.ProgramStartImage(1, 1, image.data(), image.size(), started));

    // An adapter whose information comes short is not opened.
    CMixerAPI again;
    // The new mixer's adapter info arrives short, so it opens no adapter and adds no handle.
    EXPECT_EQ(again.Open(), 1);
    EXPECT_EQ(driver.OpenHandleCount(), 2u); // only the first mixer's
}
