// The receive path and the read loop of the register protocol.
#include "tests/common/CapturingLogger.h"
#include "tests/device/DeviceTestSupport.h"

#include <cstring>

using namespace tarn::test;
using tarn::sim::SimSysExDevice;
namespace sysex = tarn::sysex;

namespace
{

// A Cantor 16 in link state 0: its Poll sends nothing, so only the bytes a
// test scripts arrive.
class ReceivePath : public ::testing::Test
{
protected:
    // Unplug puts the device in link state 0 so its own polls send nothing, clearing the simulator
    // drops what Open sent, a clock step of 0 keeps time still between readings, and the reply
    // counter is noted so NewReplies counts only this test's replies.
    void SetUp() override
    {
        ASSERT_TRUE(rig.Open());
        rig.Unplug();
        rig.sim.clearReceived();
        rig.clock.setStepPerReading(0);
        counter = rig.device.GetReplyCounter();
    }

    uint32_t NewReplies() const { return rig.device.GetReplyCounter() - counter; }

    // A device programming on its own with the first bytes of a reply of its
    // registers 56-58 held: the rest of the reply is returned.
    Bytes HoldHalfAReply()
    {
        // Six bytes are fewer than the seven-byte short head, so the device holds a partial
        // message; in LINK_DEVICE_PROGRAMMING it polls 56-58 as the clock moves on, which
        // AFailedPollClearsAssembling relies on.
        rig.device.SetLinkState(LINK_DEVICE_PROGRAMMING);
        const Bytes reply = Reply(56, Bytes{4, 0, 77});
        rig.Script(Bytes(reply.begin(), reply.begin() + 6));
        rig.device.ProcessInput();
        EXPECT_TRUE(rig.device.IsAssembling());
        return Bytes(reply.begin() + 6, reply.end());
    }

    DeviceRig rig{SimSysExDevice::Cantor16()};
    uint32_t counter = 0;
};

} // namespace

// The 0x7E before F0 is skipped; nine bytes end mid-body, so nothing is counted until the second
// pass completes the reply and stores its 20 values from register 100.
TEST_F(ReceivePath, MessageSplitOverTwoPassesAfterAStrayByte)
{
    const Bytes reply = Reply(100, Pattern(20, 0x10));
    Bytes first{0x7E};
    first.insert(first.end(), reply.begin(), reply.begin() + 9);
    rig.Script(first);
    rig.device.ProcessInput();
    EXPECT_EQ(NewReplies(), 0u);
    EXPECT_TRUE(rig.device.IsAssembling());

    rig.Script(Bytes(reply.begin() + 9, reply.end()));
    rig.device.ProcessInput();
    EXPECT_EQ(NewReplies(), 1u);
    EXPECT_EQ(Bytes(rig.device.m_Registers + 100, rig.device.m_Registers + 120), Pattern(20, 0x10));
    EXPECT_EQ(rig.device.GetLastReplyStart(), 100);
}

// Every byte is i % 0x70, below 0x70, so the 9216 bytes hold no F0 or F7; scripted in pieces of up
// to 4095 bytes, they must be drained and discarded so that the reply after them still parses.
TEST_F(ReceivePath, GarbageWithoutAStartByteDoesNotDeafenTheLink)
{
    // 9 KB without an F0: more than the FIFO holds.
    Bytes garbage(9 * 1024);
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<uint8_t>(i % 0x70);
    for (size_t off = 0; off < garbage.size(); off += 4095)
        rig.Script(Bytes(garbage.begin() + off, garbage.begin() + std::min(garbage.size(), off + 4095)));
    rig.Script(Reply(40, Pattern(8, 0x44)));
    rig.device.ProcessInput();
    EXPECT_EQ(NewReplies(), 1u);
    EXPECT_EQ(Bytes(rig.device.m_Registers + 40, rig.device.m_Registers + 48), Pattern(8, 0x44));
}

// The first reply loses its last five bytes, F7 included; the F0 of the good reply restarts
// assembly, so one reply is counted and registers 64-93 hold the good pattern.
TEST_F(ReceivePath, TruncatedMessageIsDroppedAtTheNextStart)
{
    const Bytes bad = Reply(64, Pattern(30, 0x01));
    Bytes chunk(bad.begin(), bad.end() - 5); // no F7
    const Bytes good = Reply(64, Pattern(30, 0x20));
    chunk.insert(chunk.end(), good.begin(), good.end());
    rig.Script(chunk);
    rig.device.ProcessInput();
    EXPECT_EQ(NewReplies(), 1u);
    EXPECT_EQ(Bytes(rig.device.m_Registers + 64, rig.device.m_Registers + 94), Pattern(30, 0x20));
}

// 5000 bytes after a long-head start with no F7 exceed the message limit, so assembly stops; the
// later bytes ending in F7 start no message, and only the reply for register 5 is counted.
TEST_F(ReceivePath, OverlongPartialMessageIsDropped)
{
    Bytes partial{0xF0, 0x00, 0x66, 0x2B, 0x77};
    partial.resize(5000, 0x11);
    rig.Script(Bytes(partial.begin(), partial.begin() + 4095));
    rig.Script(Bytes(partial.begin() + 4095, partial.end()));
    rig.device.ProcessInput();
    EXPECT_FALSE(rig.device.IsAssembling());
    rig.Script(Bytes{0x11, 0x22, 0xF7});
    rig.Script(Reply(5, Pattern(3, 0x61)));
    rig.device.ProcessInput();
    EXPECT_EQ(NewReplies(), 1u);
    EXPECT_EQ(rig.device.m_Registers[5], 0x61);
}

// Registers 1000-4599 are pre-filled with 0x44 so that any store from the oversize reply would
// show.
TEST_F(ReceivePath, ACompleteMessageOverTheLimitInTwoReadsIsDropped)
{
    // A well-formed reply of 3600 values is 4123 bytes long: more than a
    // message may be. Its two pieces each fit the drain.
    const Bytes values = Pattern(3600, 0x21);
    const Bytes big = Reply(1000, values, true);
    ASSERT_GT(big.size(), sysex::kMaxMessageSize);
    std::memset(rig.device.m_Registers + 1000, 0x44, 3600);
    rig.Script(Bytes(big.begin(), big.begin() + 2048));
    rig.device.ProcessInput();
    rig.Script(Bytes(big.begin() + 2048, big.end()));
    rig.device.ProcessInput();
    EXPECT_EQ(NewReplies(), 0u);
    EXPECT_TRUE(std::all_of(rig.device.m_Registers + 1000, rig.device.m_Registers + 4600,
                            [](uint8_t v) { return v == 0x44; }));
    EXPECT_FALSE(rig.device.IsAssembling());

    // The link is not deafened.
    rig.Script(Reply(5, Pattern(3, 0x61)));
    rig.device.ProcessInput();
    EXPECT_EQ(NewReplies(), 1u);
    EXPECT_EQ(rig.device.m_Registers[5], 0x61);
}

// With the verify base at 128, a reply for 129 covers places 1-128; place 128 lies past the
// 128-byte read-back buffer and must be dropped, neither landing in register 256 nor setting the
// ready flag while place 0 is still missing.
TEST_F(ReceivePath, AReadBackValueAtBasePlus128IsDropped)
{
    CMidiDevice& d = rig.device;
    d.m_Registers[REG_PGM_STATUS] = 0;
    d.m_Registers[256] = 0x33;
    d.m_nVerifyBase = 128;
    d.SetLinkState(LINK_VERIFY);
    d.ClearReadBack();

    // Places 1-127, and one value beyond the buffer's end.
    const Bytes packet = Pattern(128, 0x09);
    Bytes tail(packet.begin() + 1, packet.end());
    tail.push_back(0xA7);
    rig.Script(Reply(129, tail));
    d.ProcessInput();
    EXPECT_EQ(d.m_Registers[REG_PGM_STATUS] & REG_PGMSTAT_VERIFYREADY, 0);
    EXPECT_EQ(d.m_Registers[256], 0x33);
    EXPECT_EQ(d.GetReadBack()[0], 0);

    // Place 0 completes the packet: the stray value took no place of it.
    rig.Script(Reply(128, Bytes{packet[0]}));
    d.ProcessInput();
    EXPECT_TRUE(d.m_Registers[REG_PGM_STATUS] & REG_PGMSTAT_VERIFYREADY);
    EXPECT_EQ(Bytes(d.GetReadBack(), d.GetReadBack() + 128), packet);
}

// After 3001 clock units of silence the partial reply is dropped and the activity time set to now,
// so the remaining bytes, lacking an F0, give no reply and register 58 never gets 77.
TEST_F(ReceivePath, SilenceDropsTheHalfAssembledMessage)
{
    const Bytes rest = HoldHalfAReply();
    rig.clock.advance(3001);
    rig.device.ProcessInput();
    EXPECT_FALSE(rig.device.IsAssembling());
    EXPECT_EQ(rig.device.GetLastActivity(), rig.clock.peek());
    rig.Script(rest);
    rig.device.ProcessInput();
    EXPECT_EQ(NewReplies(), 0u);
    EXPECT_NE(rig.device.m_Registers[58], 77);
}

// A poll that could not be sent ends the message being assembled; one that
// was sent leaves it to its next piece.
TEST_F(ReceivePath, AFailedPollClearsAssembling)
{
    // Advancing 101 units brings a poll due in LINK_DEVICE_PROGRAMMING; the write count shows the
    // first poll was sent, and the partial message survives it.
    HoldHalfAReply();
    const size_t written = rig.connection().writes.size();

    rig.clock.advance(101);
    rig.device.ProcessInput(); // polls 56-58
    ASSERT_EQ(rig.connection().writes.size(), written + 1);
    EXPECT_TRUE(rig.device.IsAssembling());

    rig.connection().writeFails = true;
    rig.clock.advance(101);
    rig.device.ProcessInput(); // the poll's write fails
    EXPECT_FALSE(rig.device.IsAssembling());
}

// Five bytes start a reply; one failed service then empties the FIFO and drops the partial
// message, so the rest of the reply counts for nothing.
TEST_F(ReceivePath, FailingServiceEmptiesTheFifo)
{
    const Bytes reply = Reply(10, Pattern(4, 0x30));
    rig.Script(Bytes(reply.begin(), reply.begin() + 5));
    rig.device.ProcessInput();
    rig.connection().serviceFailures = 1;
    rig.device.ProcessInput();
    EXPECT_FALSE(rig.device.IsAssembling());
    rig.Script(Bytes(reply.begin() + 5, reply.end()));
    rig.device.ProcessInput();
    EXPECT_EQ(NewReplies(), 0u);
}

// A wrong fourth header byte makes no reply and is not counted; a reply missing one packed byte
// still has a valid head, so it is counted, but its values are not stored.
TEST_F(ReceivePath, OnlyACompleteReplyHeadCounts)
{
    Bytes wrongLength = Reply(1, Pattern(31, 0));
    wrongLength.erase(wrongLength.begin() + 9);
    Bytes wrongId = Reply(1, Pattern(31, 0));
    wrongId[3] = 0x2C;
    rig.device.ParseMessage(wrongId.data(), static_cast<uint32_t>(wrongId.size()));
    EXPECT_EQ(NewReplies(), 0u);
    const uint8_t before = rig.device.m_Registers[1];
    rig.device.ParseMessage(wrongLength.data(), static_cast<uint32_t>(wrongLength.size()));
    EXPECT_EQ(NewReplies(), 1u); // counted, not stored
    EXPECT_EQ(rig.device.m_Registers[1], before);
}

// Register 27 is not taken from a reply while 26 is. At 8190 only two of the five values fit;
// m_nVerifyBase keeping 0x1234 shows the store did not touch it, and the start is still recorded.
TEST_F(ReceivePath, StoreRules)
{
    CMidiDevice& d = rig.device;
    const uint8_t a5 = 0xA5;
    d.StoreRegisters(27, 1, &a5);
    EXPECT_EQ(d.m_Registers[27], 0);
    d.StoreRegisters(26, 1, &a5);
    EXPECT_EQ(d.m_Registers[26], 0xA5);

    // The store ends at the image's end.
    const Bytes ff(5, 0xFF);
    d.m_nVerifyBase = 0x1234;
    d.StoreRegisters(8190, 5, ff.data());
    EXPECT_EQ(d.m_Registers[8190], 0xFF);
    EXPECT_EQ(d.m_Registers[8191], 0xFF);
    EXPECT_EQ(d.m_nVerifyBase, 0x1234);
    EXPECT_EQ(d.GetLastReplyStart(), 8190);
}

// In LINK_VERIFY, replies fill the 128-byte read-back buffer at their offset from m_nVerifyBase
// and leave the image alone; REG_PGMSTAT_VERIFYREADY is set once all 128 places are filled.
TEST_F(ReceivePath, VerifyRepliesGoToTheReadBackBuffer)
{
    CMidiDevice& d = rig.device;
    std::memset(d.m_Registers + 128, 0x33, 200);
    d.m_Registers[REG_PGM_STATUS] = 0;
    d.m_nVerifyBase = 128;
    d.SetLinkState(LINK_VERIFY);
    d.ClearReadBack();

    const Bytes packet = Pattern(128, 0x07);
    rig.Script(Reply(128, packet));
    d.ProcessInput();
    EXPECT_EQ(Bytes(d.GetReadBack(), d.GetReadBack() + 128), packet);
    EXPECT_TRUE(std::all_of(d.m_Registers + 128, d.m_Registers + 256, [](uint8_t v) { return v == 0x33; }));
    EXPECT_TRUE(d.m_Registers[REG_PGM_STATUS] & REG_PGMSTAT_VERIFYREADY);

    // Beyond base + 127 nothing is written anywhere.
    d.ClearReadBack();
    d.m_Registers[REG_PGM_STATUS] = 0;
    const Bytes big = Pattern(200, 0x50);
    // A 200-value store from the base fills the read-back with its first 128 values and drops the
    // other 72.
    d.StoreRegisters(128, 200, big.data());
    EXPECT_EQ(Bytes(d.GetReadBack(), d.GetReadBack() + 128), Bytes(big.begin(), big.begin() + 128));
    EXPECT_TRUE(std::all_of(d.m_Registers + 128, d.m_Registers + 328, [](uint8_t v) { return v == 0x33; }));
    EXPECT_EQ(d.m_nVerifyBase, 128);

    // The flag waits for the whole packet, and ignores replies below the base.
    d.ClearReadBack();
    d.m_Registers[REG_PGM_STATUS] = 0;
    // Registers 20-29 lie below the base and fill no place; 128-191 and then 192-255 complete the
    // packet, and only the second sets the flag.
    d.StoreRegisters(20, 10, big.data());
    EXPECT_EQ(d.m_Registers[REG_PGM_STATUS] & REG_PGMSTAT_VERIFYREADY, 0);
    d.StoreRegisters(128, 64, big.data());
    EXPECT_EQ(d.m_Registers[REG_PGM_STATUS] & REG_PGMSTAT_VERIFYREADY, 0);
    d.StoreRegisters(192, 64, big.data());
    EXPECT_TRUE(d.m_Registers[REG_PGM_STATUS] & REG_PGMSTAT_VERIFYREADY);
}

namespace
{

class ReadLoop : public ::testing::Test
{
protected:
    // Clearing what Open sent lets each test count only its own requests and writes.
    void SetUp() override
    {
        ASSERT_TRUE(rig.Open());
        rig.sim.clearReceived();
        rig.connection().writes.clear();
    }

    CapturingLogger logger;
    DeviceRig rig{SimSysExDevice::Cantor16()};
};

} // namespace

// A reply for the wrong start is asked for again, six requests in all, then the read fails and
// clears busy; the last wrong reply the simulator sent started at 2.
TEST_F(ReadLoop, ReplyForAnotherStartIsAskedSixTimes)
{
    rig.sim.faults().wrongStartReplies = -1;
    EXPECT_FALSE(rig.device.ReadRegisters(1, 31));
    EXPECT_EQ(rig.sim.readRequests(), Ranges(6, Range{1, 31}));
    EXPECT_FALSE(rig.device.IsBusy());
    EXPECT_EQ(rig.device.GetLastReplyStart(), 2);
}

// A silent device gets one request; the read fails after at least 501 clock units with one TIMEOUT
// log and does not ask again.
TEST_F(ReadLoop, ATimeOutEndsTheReadAtOnce)
{
    rig.sim.faults().silentReplies = -1;
    const uint32_t began = rig.clock.peek();
    EXPECT_FALSE(rig.device.ReadRegisters(1, 31));
    EXPECT_EQ(rig.sim.readRequests().size(), 1u);
    EXPECT_EQ(logger.count("CSysExRegisters::WaitForResponse TIMEOUT"), 1);
    EXPECT_GE(rig.clock.peek() - began, 501u);
    EXPECT_FALSE(rig.device.IsBusy());
}

// A failed write ends the read at once and clears busy; while writes keep failing,
// RequestRegisters fails too.
TEST_F(ReadLoop, AFailedRequestClearsBusy)
{
    rig.connection().writeFails = true;
    EXPECT_FALSE(rig.device.ReadRegisters(1, 31));
    EXPECT_FALSE(rig.device.IsBusy());
    EXPECT_FALSE(rig.device.RequestRegisters(1, 31));
}

// Two wrong-start replies and then the right one: three requests, then success.
TEST_F(ReadLoop, LateRepliesSucceedAfterOneMoreRequest)
{
    rig.sim.faults().wrongStartReplies = 2;
    EXPECT_TRUE(rig.device.ReadRegisters(1, 31));
    EXPECT_EQ(rig.sim.readRequests().size(), 3u);
}

TEST_F(ReadLoop, AMalformedReplyAfterAnOldGoodOneIsNoSuccess)
{
    // The image already holds a reply for 1-31; a reply head with a wrong
    // length must not pass for a fresh answer.
    ASSERT_EQ(rig.device.GetLastReplyStart(), 1);
    // Dropping byte 12 leaves a head whose length no longer matches: the read asks once more,
    // times out, and register 1 never gets 0x70.
    Bytes malformed = Reply(1, Pattern(31, 0x70));
    malformed.erase(malformed.begin() + 12);
    rig.Unplug();
    rig.Script(malformed);
    EXPECT_FALSE(rig.device.ReadRegisters(1, 31));
    EXPECT_EQ(rig.connection().writes.size(), 2u);
    EXPECT_NE(rig.device.m_Registers[1], 0x70);
}

// A 24-value reply at the right start is stored (register 24 gets its last value) but does not
// answer a read of 31, which asks again and then times out.
TEST_F(ReadLoop, AShorterReplyWithTheSameStartIsNoSuccess)
{
    rig.Unplug();
    rig.Script(Reply(1, Pattern(24, 0x40)));
    EXPECT_FALSE(rig.device.ReadRegisters(1, 31));
    EXPECT_EQ(rig.connection().writes.size(), 2u); // asked again, then timed out
    EXPECT_EQ(rig.device.m_Registers[24], Pattern(24, 0x40)[23]);
}

// Ranges the short form cannot carry are refused and logged before any write; 256-383 fits it with
// bit 8 of the start set.
TEST_F(ReadLoop, RequestsOutsideTheShortFormAreRefused)
{
    EXPECT_FALSE(rig.device.RequestRegisters(512, 600));
    EXPECT_FALSE(rig.device.RequestRegisters(0, 300));
    EXPECT_FALSE(rig.device.RequestRegisters(224, 230));
    EXPECT_TRUE(logger.contains("CSysExRegisters::RequestRegisters: 512-600 cannot be requested"));
    EXPECT_TRUE(rig.connection().writes.empty());
    EXPECT_TRUE(rig.device.RequestRegisters(256, 383)); // bit 8 in the short form
    EXPECT_EQ(rig.sim.readRequests(), (Ranges{{256, 383}}));
}

// In LINK_TRANSFER and LINK_VERIFY, WaitForResponse returns true without servicing the link, so
// the scripted piece stays queued.
TEST_F(ReadLoop, WaitsReturnAtOnceDuringTheTransfer)
{
    for (uint8_t state : {LINK_TRANSFER, LINK_VERIFY})
    {
        rig.device.SetLinkState(state);
        rig.Script(Reply(1, Pattern(3, 0)));
        EXPECT_TRUE(rig.device.WaitForResponse());
        EXPECT_EQ(rig.connection().script.size(), 1u); // not serviced
        rig.connection().script.clear();
    }
}

// With the clock held still, the abort must record the current time as last activity, set
// LINK_ABORTED and reach the simulator as one abort command.
TEST_F(ReadLoop, AbortSendsTheGuardedCommand)
{
    rig.clock.setStepPerReading(0);
    rig.clock.advance(500);
    rig.device.AbortProgramming();
    EXPECT_EQ(rig.device.GetLinkState(), LINK_ABORTED);
    EXPECT_EQ(rig.device.GetLastActivity(), rig.clock.peek());
    EXPECT_EQ(rig.sim.commandCount(sysex::PGMCMD_ABORT), 1u);
}

namespace
{

// A device whose poll tries to read again while a read runs.
class NestingDevice final : public CSysExRegisters
{
public:
    explicit NestingDevice(tarn::Clock& clock) : CSysExRegisters(clock) {}
    // Poll runs while the outer read waits and tries a second read; nested starts true, so a false
    // value proves the inner call ran and was refused.
    bool Poll(bool) override
    {
        nested = ReadRegisters(1, 2);
        return true;
    }
    bool Attach(CMidiInterface* t) { CSysExRegisters::Attach(t, 0); return true; }
    bool nested = true;
};

} // namespace

// The device runs on a SimTransport with the simulator on a manual clock; the outer read of 1-31
// must succeed while the nested one fails, and busy is clear afterwards.
TEST(ReadBusy, ReadsDoNotNest)
{
    tarn::ManualClock clock(1000, 1);
    SimSysExDevice sim(SimSysExDevice::Cantor16());
    sim.SetClock(clock);
    tarn::sim::SimTransport transport;
    transport.AddConnection(&sim);
    transport.Start(0);
    NestingDevice d(clock);
    d.Attach(&transport);
    EXPECT_TRUE(d.ReadRegisters(1, 31));
    EXPECT_FALSE(d.nested);
    EXPECT_FALSE(d.IsBusy());
}
