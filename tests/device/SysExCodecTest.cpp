// The codec against the protocol's literal messages, independent of the
// simulated device (which shares the codec).
#include "device/SysExCodec.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace tarn::sysex;
using Bytes = std::vector<uint8_t>;

namespace
{

// Sizes the buffer for the largest request, then trims it to the length BuildReadRequest returns,
// so a refused request comes back as an empty vector.
Bytes Request(uint16_t start, uint16_t end, bool extended)
{
    Bytes out(kMaxRequestSize);
    out.resize(BuildReadRequest(start, end, extended, out.data()));
    return out;
}

// BuildRegisterWrite returns 0 for a write it refuses, which leaves the vector empty.
Bytes Write(uint16_t address, uint8_t value)
{
    Bytes out(kRegisterWriteSize);
    out.resize(BuildRegisterWrite(address, value, out.data()));
    return out;
}

// Wraps a body between the four fixed leading bytes and a closing F7: a three-byte body gives an
// eight-byte message, a six-byte body an eleven-byte one.
Bytes Env(std::initializer_list<uint8_t> body)
{
    Bytes m{0xF0, 0x00, 0x66, 0x2B};
    m.insert(m.end(), body);
    m.push_back(0xF7);
    return m;
}

// A reference unpacker written from the bit-stream definition, not from the codec.
Bytes BitStreamUnpack(const Bytes& wire, size_t count)
{
    Bytes out(count, 0);
    for (size_t bit = 0; bit < 8 * count; ++bit)
    {
        const uint8_t w = wire[bit / 7];
        // Data bit k is bit 6 - k % 7 of wire byte k / 7, most significant first: for 0xA5 packed
        // as 0x52, 0x40, data bit 7 is the top bit (bit 6) of 0x40.
        const int b = (w >> (6 - static_cast<int>(bit % 7))) & 1;
        out[bit / 8] = static_cast<uint8_t>(out[bit / 8] | (b << (7 - static_cast<int>(bit % 8))));
    }
    return out;
}

} // namespace

// Short requests here are eight bytes and long ones eleven; the second case shows that the
// extended flag changes nothing for a range below 256.
TEST(SysExCodec, RequestVectors)
{
    struct Case
    {
        uint16_t start, end;
        bool extended;
        Bytes expected;
    };
    const Case cases[] = {
        {1, 31, false, Env({0x68, 0x04, 0x3C})},
        {1, 31, true, Env({0x68, 0x04, 0x3C})}, // below 256 always short
        {256, 511, false, Env({0x68, 0x03, 0x7F})},
        {256, 511, true, Env({0x6F, 0x00, 0x40, 0x00, 0x0F, 0x78})},
        {1024, 2047, true, Env({0x6F, 0x02, 0x00, 0x00, 0x3F, 0x78})},
        {0, 125, false, Env({0x68, 0x01, 0x7A})},
        {1, 24, false, Env({0x68, 0x04, 0x2E})},
        {56, 58, false, Env({0x69, 0x60, 0x04})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Request(c.start, c.end, c.extended), c.expected) << c.start << "-" << c.end;
}

// The short form carries starts up to 479 (256 + 223) and at most 256 registers; it refuses an end
// before the start and any start whose low eight bits are 224 or more.
TEST(SysExCodec, ShortFormRefusesWhatItCannotCarry)
{
    EXPECT_TRUE(Request(512, 600, false).empty());  // start above 511 without extended addressing
    EXPECT_TRUE(Request(0, 256, false).empty());    // 257 registers
    EXPECT_TRUE(Request(224, 230, false).empty());  // a bits 7-5 all ones would read as the long form
    EXPECT_TRUE(Request(480, 490, false).empty());  // 256 + 224: the same
    EXPECT_TRUE(Request(10, 9, false).empty());     // end before start
    EXPECT_EQ(Request(0, 255, false).size(), kShortRequestSize);
    EXPECT_EQ(Request(479, 479, false).size(), kShortRequestSize); // the highest start it carries
    EXPECT_EQ(Request(600, 700, true).size(), kLongRequestSize);
}

// Register writes reach only addresses 0-255; 256 gives an empty result, and a built write parses
// back to the same address and value.
TEST(SysExCodec, RegisterWriteVectors)
{
    EXPECT_EQ(Write(27, 0), Env({0x00, 0x6C, 0x00}));
    EXPECT_EQ(Write(34, 0), Env({0x01, 0x08, 0x00}));
    EXPECT_EQ(Write(53, 5), Env({0x01, 0x54, 0x0A}));
    EXPECT_EQ(Write(255, 0xFF), Env({0x07, 0x7F, 0x7E}));
    EXPECT_TRUE(Write(256, 0).empty());

    uint16_t a = 0;
    uint8_t v = 0;
    const Bytes m = Write(201, 0xC3);
    ASSERT_TRUE(ParseRegisterWrite(m.data(), m.size(), a, v));
    EXPECT_EQ(a, 201);
    EXPECT_EQ(v, 0xC3);
}

// The parsed n is end minus start, one less than the register count, so the one-register read 0-0
// gives n = 0; the range ending at 65535 needs the long form.
TEST(SysExCodec, ReadRequestsParseBack)
{
    for (const auto& [start, end, ext] : {std::tuple{1, 31, false}, {256, 511, false}, {300, 4000, true},
                                          {0, 0, false}, {65535 - 3, 65535, true}})
    {
        const Bytes m = Request(static_cast<uint16_t>(start), static_cast<uint16_t>(end), ext);
        tarn::sysex::ReadRequest r;
        ASSERT_TRUE(ParseReadRequest(m.data(), m.size(), r));
        EXPECT_EQ(r.start, start);
        EXPECT_EQ(r.n, end - start);
        EXPECT_EQ(r.longForm, m.size() == kLongRequestSize);
    }
}

// Bits 6-3 of byte 4 carry the command code, and bits 2-0 with bytes 5 and 6 carry a 17-bit guard
// (3 + 7 + 7 bits), hence the bound 1 << 17; flipping one guard bit must make the parse fail.
TEST(SysExCodec, FixedCommandsCarryTheFirmwareGuards)
{
    for (const auto& g : kFixedCommandGuards)
    {
        EXPECT_LT(g.guard, 1u << 17);
        Bytes m(kFixedCommandSize);
        ASSERT_EQ(BuildFixedCommand(g.code, m.data()), kFixedCommandSize);
        EXPECT_EQ(m[0], 0xF0);
        EXPECT_EQ(m[7], 0xF7);
        EXPECT_EQ((m[4] >> 3) & 0x0F, g.code);
        const uint32_t guard = ((m[4] & 0x07u) << 14) | (m[5] << 7) | m[6];
        EXPECT_EQ(guard, g.guard);
        uint8_t code = 0;
        ASSERT_TRUE(ParseFixedCommand(m.data(), m.size(), code));
        EXPECT_EQ(code, g.code);
        m[6] ^= 0x01; // one guard bit wrong
        EXPECT_FALSE(ParseFixedCommand(m.data(), m.size(), code));
    }
    Bytes m(kFixedCommandSize);
    // Code 10 builds nothing, while the abort command, code 11 in bits 6-3 of byte 4, builds a
    // full command.
    EXPECT_EQ(BuildFixedCommand(10, m.data()), 0u); // no such command
    EXPECT_EQ(BuildFixedCommand(PGMCMD_ABORT, m.data()), kFixedCommandSize);
    EXPECT_EQ(m[4] >> 3, 11);
}

// The packed size is 8n/7 rounded up: 8 bytes are 64 bits, 9 full groups of 7 and a tenth for the
// last bit; 128 bytes are 1024 bits, 146 full groups and one more, 147.
TEST(SysExCodec, PackedSizes)
{
    EXPECT_EQ(PackedSize(0), 0u);
    EXPECT_EQ(PackedSize(1), 2u);
    EXPECT_EQ(PackedSize(7), 8u);
    EXPECT_EQ(PackedSize(8), 10u);
    EXPECT_EQ(PackedSize(128), 147u);
    EXPECT_EQ(PackedSize(4095), 4680u);
}

TEST(SysExCodec, PackVectors)
{
    Bytes out(2);
    const uint8_t one = 0xA5;
    ASSERT_EQ(Pack7(&one, 1, out.data(), out.size()), 2u);
    EXPECT_EQ(out, (Bytes{0x52, 0x40})); // 1010010 1(000000)

    const Bytes ones(7, 0xFF);
    Bytes wire(8);
    ASSERT_EQ(Pack7(ones.data(), 7, wire.data(), wire.size()), 8u);
    EXPECT_EQ(wire, Bytes(8, 0x7F));

    // Three bytes are 24 bits, 00000001 00000010 00000011, cut into 0000000 1000000 1000000 and
    // 011 padded to 0110000: 0x00, 0x40, 0x40, 0x30; a 3-byte buffer, short of the 4 needed, makes
    // Pack7 return 0.
    const Bytes seq{0x01, 0x02, 0x03};
    Bytes w3(4);
    ASSERT_EQ(Pack7(seq.data(), 3, w3.data(), w3.size()), 4u);
    EXPECT_EQ(w3, (Bytes{0x00, 0x40, 0x40, 0x30}));
    EXPECT_EQ(Pack7(seq.data(), 3, w3.data(), 3), 0u); // no room
}

// Each count must pack into an exact-size buffer, give only 7-bit bytes, read back through both
// Unpack7 and the separate bit-stream reader, and make Unpack7 return 0 when the wire is one byte
// short.
TEST(SysExCodec, PackUnpackRoundTrips)
{
    for (size_t count : {0u, 1u, 7u, 8u, 128u, 1024u})
    {
        Bytes data(count);
        for (size_t i = 0; i < count; ++i)
            data[i] = static_cast<uint8_t>(i * 37 + 11 + (i >> 3));
        // Exact-size buffers, so that any access beyond them is caught.
        Bytes wire(PackedSize(count));
        EXPECT_EQ(Pack7(data.data(), count, wire.data(), wire.size()), PackedSize(count));
        for (uint8_t w : wire)
            EXPECT_LT(w, 0x80);
        Bytes back(count);
        EXPECT_EQ(Unpack7(wire.data(), wire.size(), back.data(), count), PackedSize(count));
        EXPECT_EQ(back, data) << count;
        if (count > 0)
        {
            EXPECT_EQ(BitStreamUnpack(wire, count), data) << count;
            EXPECT_EQ(Unpack7(wire.data(), wire.size() - 1, back.data(), count), 0u);
        }
    }
}

// Four 1 bits then 0xE0 make 12 bits: 1111 and the top three bits 111 fill the first byte, 0x7F,
// and the low five zero bits padded to seven give 0x00, so Finish reports two bytes.
TEST(SysExCodec, SevenBitWriterWithPrefixBits)
{
    // A 4-bit code in front of the data, as the program data packet uses.
    Bytes out(3);
    SevenBitWriter w(out.data(), out.size());
    ASSERT_TRUE(w.PutBits(0xF, 4));
    ASSERT_TRUE(w.PutByte(0xE0));
    ASSERT_EQ(w.Finish(), 2u);
    EXPECT_EQ(out[0], 0x78 | (0xE0 >> 5));
    EXPECT_EQ(out[1], (0xE0 << 2) & 0x7F);
}

// A short reply is a seven-byte head, the packed values and F7: seven values pack into 8 bytes, 16
// in all, and one value gives 7 + 2 + 1. The long head is 10 bytes, and a start of 224 cannot use
// the short head.
TEST(SysExCodec, ReplyLayout)
{
    const Bytes seven{1, 2, 3, 4, 5, 6, 7};
    Bytes r(ReplySize(7, false));
    ASSERT_EQ(BuildReply(64, seven.data(), 7, false, r.data(), r.size()), 7u + 8u + 1u);
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 7), (Bytes{0xF0, 0x00, 0x66, 0x2B, 0x72, 0x00, 0x0C}));

    const uint8_t one = 9;
    Bytes r1(ReplySize(1, false));
    EXPECT_EQ(BuildReply(27, &one, 1, false, r1.data(), r1.size()), 7u + 2u + 1u);

    Bytes longReply(ReplySize(1, true));
    ASSERT_EQ(BuildReply(1024, &one, 1, true, longReply.data(), longReply.size()), 10u + 2u + 1u);
    EXPECT_EQ(longReply[4], 0x77);

    Bytes head(kLongReplyHeadSize);
    EXPECT_EQ(BuildReplyHead(224, 0, false, head.data()), 0u); // needs the long head
}

namespace
{

// start and count are what ParseReply must report; start is checked unless the status is NotReply,
// count only when it is Ok.
struct ParseCase
{
    const char* name;
    Bytes message;
    bool lax;
    ReplyStatus status;
    uint16_t start;
    uint32_t count;
};

// Values 0x80 + i use the top bit of each byte, so the packing of full 8-bit values is exercised,
// and ParserTable can check each value by its place.
Bytes GoodReply(uint16_t start, size_t count, bool longHead)
{
    Bytes values(count);
    for (size_t i = 0; i < count; ++i)
        values[i] = static_cast<uint8_t>(0x80 + i);
    Bytes r(ReplySize(count, longHead));
    r.resize(BuildReply(start, values.data(), count, longHead, r.data(), r.size()));
    return r;
}

// Each helper takes the message by value and returns the changed copy, so the cases can nest them,
// as With(With(good, 0, 0x7E), 0, 0x12).
Bytes Without(Bytes m, size_t index)
{
    m.erase(m.begin() + static_cast<std::ptrdiff_t>(index));
    return m;
}

Bytes With(Bytes m, size_t index, uint8_t byte)
{
    m.insert(m.begin() + static_cast<std::ptrdiff_t>(index), byte);
    return m;
}

Bytes Set(Bytes m, size_t index, uint8_t byte)
{
    m[index] = byte;
    return m;
}

} // namespace

TEST(SysExCodec, ParserTable)
{
    // 31 values are 248 bits, 36 packed bytes, 44 bytes in all; dropping one packed byte leaves
    // 245 bits, 30 whole values, which is what the lax parse returns.
    const Bytes good = GoodReply(1, 31, false);
    const Bytes goodLong = GoodReply(300, 40, true);
    // A long head claiming 4095 values (n = 4094) in a 12-byte message.
    const Bytes claimsMore = Env({0x77, 0x00, 0x00, 0x01, 0x7F, 0x70, 0x11});
    // A long head claiming 4096 values.
    const Bytes tooMany = Env({0x77, 0x00, 0x00, 0x01, 0x7F, 0x78, 0x11, 0x22});
    // Ten head bytes, one packed byte and F7: a single packed byte holds only 7 bits, so the lax
    // parse yields zero values.
    ASSERT_EQ(claimsMore.size(), 12u);
    // The table expects leading bytes before F0 to be skipped unless one is zero, a wrong head
    // byte or missing F7 to give NotReply, a body that does not match the count to give Malformed
    // with the start still reported, and lax mode to accept a short body but never a count above
    // 4095.
    const ParseCase cases[] = {
        {"short reply", good, false, ReplyStatus::Ok, 1, 31},
        {"long reply", goodLong, false, ReplyStatus::Ok, 300, 40},
        {"garbage before the F0", With(With(good, 0, 0x7E), 0, 0x12), false, ReplyStatus::Ok, 1, 31},
        {"zero byte before the F0", With(good, 0, 0x00), false, ReplyStatus::NotReply, 0, 0},
        {"wrong id", Set(good, 2, 0x67), false, ReplyStatus::NotReply, 0, 0},
        {"wrong head byte: request", Set(good, 4, 0x68), false, ReplyStatus::NotReply, 0, 0},
        {"wrong head byte: packet", Set(good, 4, 0x78), false, ReplyStatus::NotReply, 0, 0},
        {"missing F7", Bytes(good.begin(), good.end() - 1), false, ReplyStatus::NotReply, 0, 0},
        {"one byte short", Without(good, 10), false, ReplyStatus::Malformed, 1, 0},
        {"one byte long", With(good, 10, 0x01), false, ReplyStatus::Malformed, 1, 0},
        {"long head, one byte short", Without(goodLong, 12), false, ReplyStatus::Malformed, 300, 0},
        {"count above 4095", tooMany, false, ReplyStatus::Malformed, 0, 0},
        {"count above 4095, lax", tooMany, true, ReplyStatus::Malformed, 0, 0},
        {"long head claims far more", claimsMore, false, ReplyStatus::Malformed, 0, 0},
        {"long head claims far more, lax", claimsMore, true, ReplyStatus::Ok, 0, 0},
        {"one byte short, lax", Without(good, 10), true, ReplyStatus::Ok, 1, 30},
        {"truncated short head", Env({0x70, 0x04}), false, ReplyStatus::NotReply, 0, 0},
        {"truncated long head", Env({0x77, 0x00, 0x40, 0x00}), false, ReplyStatus::NotReply, 0, 0},
        {"head without values", Env({0x70, 0x04, 0x3C}), false, ReplyStatus::Malformed, 1, 0},
        {"head without values, lax", Env({0x70, 0x04, 0x3C}), true, ReplyStatus::Ok, 1, 0},
        {"only F0 F7", Bytes{0xF0, 0xF7}, false, ReplyStatus::NotReply, 0, 0},
        {"empty", Bytes{}, false, ReplyStatus::NotReply, 0, 0},
    };
    for (const auto& c : cases)
    {
        // An exact-size heap copy: any read past the message is reported by the sanitizer.
        auto exact = std::make_unique<uint8_t[]>(c.message.size() + (c.message.empty() ? 1 : 0));
        std::copy(c.message.begin(), c.message.end(), exact.get());
        Bytes values(kMaxReplyCount);
        const ParsedReply r = ParseReply(exact.get(), c.message.size(), c.lax, values.data(), values.size());
        EXPECT_EQ(r.status, c.status) << c.name;
        if (r.status != ReplyStatus::NotReply)
            EXPECT_EQ(r.start, c.start) << c.name;
        if (r.status == ReplyStatus::Ok)
        {
            EXPECT_EQ(r.count, c.count) << c.name;
            // Only the strict cases starting at 1 hold GoodReply's 0x80 + i pattern at known
            // places, so the value check is limited to them.
            for (uint32_t i = 0; i < r.count && c.start == 1 && !c.lax; ++i)
                EXPECT_EQ(values[i], 0x80 + i) << c.name;
        }
    }
}

// A reply of 200 values given room for only 100 must come back Malformed.
TEST(SysExCodec, ParserNeverWritesBeyondTheValueBuffer)
{
    const Bytes reply = GoodReply(0, 200, true);
    Bytes values(100);
    const ParsedReply r = ParseReply(reply.data(), reply.size(), false, values.data(), values.size());
    EXPECT_EQ(r.status, ReplyStatus::Malformed);
}

// The system MIDI transport's port probe: only the 10-byte reply to a
// one-register read gives an address.
TEST(ProbeReply, OnlyTheOneRegisterShortReplyGivesItsAddress)
{
    // Builds a short reply with every value 0x5A; with one value it is 10 bytes, 7 head + 2 packed
    // + F7, the only length the probe accepts.
    auto reply = [](uint16_t start, size_t count)
    {
        const Bytes values(count, 0x5A);
        Bytes r(ReplySize(count, false));
        r.resize(BuildReply(start, values.data(), count, false, r.data(), r.size()));
        return r;
    };
    EXPECT_EQ(ParseProbeReply(reply(65, 1).data(), 10), 65);
    EXPECT_EQ(ParseProbeReply(reply(223, 1).data(), 10), 223);
    EXPECT_EQ(ParseProbeReply(reply(1, 1).data(), 10), 1); // the caller refuses it
    // Bit 8 of the address is not looked at.
    EXPECT_EQ(ParseProbeReply(reply(256 + 70, 1).data(), 10), 70);

    const Bytes two = reply(65, 2);
    EXPECT_EQ(two.size(), 11u);
    EXPECT_EQ(ParseProbeReply(two.data(), two.size()), -1);
    Bytes otherMaker = reply(65, 1);
    otherMaker[2] = 0x20;
    EXPECT_EQ(ParseProbeReply(otherMaker.data(), otherMaker.size()), -1);
    // A short read request padded with two zero bytes before its F7 reaches the probe's length of
    // 10, so only its opcode tells it apart from a reply.
    Bytes request(kShortRequestSize + 2, 0);
    request.resize(BuildShortReadRequest(65, 0, request.data()));
    request.insert(request.end() - 1, {0x00, 0x00});
    EXPECT_EQ(ParseProbeReply(request.data(), request.size()), -1); // a request's opcode
    Bytes noEnd = reply(65, 1);
    noEnd.back() = 0x00;
    EXPECT_EQ(ParseProbeReply(noEnd.data(), noEnd.size()), -1);
    EXPECT_EQ(ParseProbeReply(nullptr, 10), -1);
}

// Each pattern must give a 152-byte packet: four leading bytes, 147 stream bytes and F7, where
// byte 4 holds the 1111 code in its top four bits and the top three bits of the first data byte
// below them.
TEST(SysExCodec, ProgramPacketIsTheBitStreamAndReadsBack)
{
    Bytes zeros(kProgramPacketDataSize, 0x00), ones(kProgramPacketDataSize, 0xFF), ramp(kProgramPacketDataSize);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<uint8_t>(i * 37 + 11);
    for (const Bytes* data : {&zeros, &ones, &ramp})
    {
        Bytes packet(kProgramPacketSize);
        ASSERT_EQ(BuildProgramPacket(data->data(), packet.data()), 152u);
        EXPECT_EQ(Bytes(packet.begin(), packet.begin() + 4), (Bytes{0xF0, 0x00, 0x66, 0x2B}));
        EXPECT_EQ(packet[4], 0x78 | ((*data)[0] >> 5));
        EXPECT_EQ(packet[151], 0xF7);

        // The packing loop against the stream: code 1111, the data, one 0 bit.
        Bytes stream(kProgramPacketStreamSize);
        // The expected stream is built with SevenBitWriter: 4 + 1024 + 1 = 1029 bits, exactly 147
        // bytes, which must equal packet bytes 4-150.
        SevenBitWriter w(stream.data(), stream.size());
        w.PutBits(0xF, 4);
        for (uint8_t b : *data)
            w.PutByte(b);
        w.PutBits(0, 1);
        ASSERT_EQ(w.Finish(), kProgramPacketStreamSize);
        EXPECT_EQ(Bytes(packet.begin() + 4, packet.begin() + 151), stream);
        // 4 + 1024 + 1 bits are exactly 147 groups of 7.
        EXPECT_EQ(BitStreamUnpack(Bytes(packet.begin() + 4, packet.end()), 129)[0] >> 4, 0x0F);

        // ParseProgramPacket must return the data bytes unchanged for every pattern.
        Bytes back(kProgramPacketDataSize);
        ASSERT_TRUE(ParseProgramPacket(packet.data(), packet.size(), back.data()));
        EXPECT_EQ(back, *data);
    }

    // What is not a packet.
    Bytes good(kProgramPacketSize);
    BuildProgramPacket(ramp.data(), good.data());
    Bytes out(kProgramPacketDataSize);
    // Each case changes one copy of a good packet: a length change, an 8-bit byte, another type
    // code in byte 4, the trailing 0 bit set at the end of byte 150, or a missing F7 must each be
    // refused.
    auto refused = [&](const char* name, const std::function<void(Bytes&)>& change) {
        Bytes m = good;
        change(m);
        EXPECT_FALSE(ParseProgramPacket(m.data(), m.size(), out.data())) << name;
    };
    refused("short", [](Bytes& m) { m.erase(m.begin() + 10); });
    refused("long", [](Bytes& m) { m.insert(m.begin() + 10, 0x00); });
    refused("eight-bit byte", [](Bytes& m) { m[40] |= 0x80; });
    refused("another type", [](Bytes& m) { m[4] = static_cast<uint8_t>((m[4] & 0x07) | 0x70); });
    refused("closing bit set", [](Bytes& m) { m[150] |= 0x01; });
    refused("no F7", [](Bytes& m) { m[151] = 0x00; });
}
