// The ConMon IPC codec against literal byte vectors of the wire layout.
// The expected bytes are written out here, never built with the codec.

#include "weft/conmon/conmon_ipc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

// Literal bytes placed at an offset of a zeroed datagram.
void put(Bytes& b, size_t at, std::initializer_list<uint8_t> bytes)
{
    // Copies the list into b starting at offset at; b must already hold at + bytes.size() bytes,
    // because std::copy writes in place and never grows the vector.
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

void putText(Bytes& b, size_t at, const char* text)
{
    // Copies the characters without their NUL, so the zero already in the padded field ends the
    // text.
    std::memcpy(b.data() + at, text, std::strlen(text));
}

Bytes zeros(size_t n)
{
    return Bytes(n, 0);
}

// Takes exactly the n bytes the codec reports, so comparing against an expected vector also checks
// the reported length.
Bytes written(const uint8_t* buf, size_t n)
{
    return Bytes(buf, buf + n);
}

// Headers are little-endian: version at 0, length at 2, sequence at 4, opcode at 6, status at 8,
// so version 0x1503 is written 0x03 0x15 and length 44 as 0x2C 0x00.
TEST(ConmonCodec, ConnectInBothLayoutsAndAfterTheDowngrade)
{
    uint8_t buf[CONMON_IPC_AREA_SIZE];
    size_t n = 0;
    ASSERT_EQ(conmon_ipc_write_connect(buf, sizeof buf, 0x1503, "Quorvane", 0, &n), AUD_SUCCESS);
    // The writer leaves the sequence zero; set_seq patches bytes 4 and 5 afterwards, which is why
    // each expected vector carries the sequence set here.
    conmon_ipc_set_seq(buf, 1);
    // In the 0x1503 layout the connect request has a fixed length of 44: the 10-byte header plus a
    // 34-byte name field, zero-padded after "Quorvane".
    Bytes want = zeros(44);
    put(want, 0, { 0x03, 0x15, 0x2C, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00 });
    putText(want, 10, "Quorvane");
    EXPECT_EQ(written(buf, n), want);

    // Version 0x1300 gives the variable layout: length 0x13 is 10 + 8 characters + 1 NUL, with no
    // padding after the name.
    ASSERT_EQ(conmon_ipc_write_connect(buf, sizeof buf, 0x1300, "Quorvane", 0, &n), AUD_SUCCESS);
    conmon_ipc_set_seq(buf, 2);
    const Bytes old = { 0x00, 0x13, 0x13, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00,
                        'Q',  'u',  'o',  'r',  'v',  'a',  'n',  'e',  0x00 };
    EXPECT_EQ(written(buf, n), old);

    // A 40-character name is cut to 31 in both layouts.
    const std::string longName(40, 'x');
    ASSERT_EQ(conmon_ipc_write_connect(buf, sizeof buf, 0x1300, longName.c_str(), 0, &n), AUD_SUCCESS);
    // Old layout: 10 header bytes, 31 kept characters and the NUL, so n is 42.
    EXPECT_EQ(n, 10u + 31u + 1u);
    ASSERT_EQ(conmon_ipc_write_connect(buf, sizeof buf, 0x1503, longName.c_str(), 0, &n), AUD_SUCCESS);
    // In the fixed layout the same cut puts the last kept character at offset 40 and the NUL at
    // 41, inside the 34-byte field.
    EXPECT_EQ(buf[10 + 30], 'x');
    EXPECT_EQ(buf[10 + 31], 0);
    // A 20-byte buffer cannot hold the 44-byte fixed request, so the writer returns
    // AUD_ERR_NOBUFS.
    EXPECT_EQ(conmon_ipc_write_connect(buf, 20, 0x1503, "Quorvane", 0, &n), AUD_ERR_NOBUFS);
}

TEST(ConmonCodec, DisconnectRegisterAndSubscribe)
{
    uint8_t buf[CONMON_IPC_AREA_SIZE];
    size_t n = 0;
    // Disconnect is a header-only 10-byte datagram with opcode 0x0101.
    ASSERT_EQ(conmon_ipc_write_disconnect(buf, sizeof buf, 0x1503, &n), AUD_SUCCESS);
    conmon_ipc_set_seq(buf, 9);
    EXPECT_EQ(written(buf, n), (Bytes { 0x03, 0x15, 0x0A, 0x00, 0x09, 0x00, 0x01, 0x01, 0x00, 0x00 }));

    // The two numeric arguments land as 16-bit little-endian values at offsets 10 and 12 and the
    // port at 14; the last argument 1 selects opcode 0x0300. Sequence 0x0203 shows the byte order:
    // 0x03, then 0x02.
    ASSERT_EQ(conmon_ipc_write_register(buf, sizeof buf, 0x1503, 2, 1, 0, 1, &n), AUD_SUCCESS);
    conmon_ipc_set_seq(buf, 0x0203);
    EXPECT_EQ(written(buf, n), (Bytes { 0x03, 0x15, 0x10, 0x00, 0x03, 0x02, 0x00, 0x03, 0x00, 0x00, 0x02, 0x00, 0x01,
                                        0x00, 0x00, 0x00 }));
    // Unregister carries port 0 whatever is given; below 0x1100 no port.
    ASSERT_EQ(conmon_ipc_write_register(buf, sizeof buf, 0x1503, 1, 0, 4321, 0, &n), AUD_SUCCESS);
    // The last argument 0 selects opcode 0x0301 and zeroes bytes 14 and 15 although 4321 was
    // passed; the sequence is zero again because a fresh write resets it.
    EXPECT_EQ(written(buf, n), (Bytes { 0x03, 0x15, 0x10, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00, 0x00, 0x01, 0x00, 0x00,
                                        0x00, 0x00, 0x00 }));
    // With version 0x1000 the datagram stops at 14 bytes, before the port field, and the flag 1
    // still gives opcode 0x0300.
    ASSERT_EQ(conmon_ipc_write_register(buf, sizeof buf, 0x1000, 1, 0, 4321, 1, &n), AUD_SUCCESS);
    EXPECT_EQ(written(buf, n),
              (Bytes { 0x00, 0x10, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00 }));

    // A null name is written as an empty one: this subscribe is 25 bytes, and the "DevA"
    // unsubscribe below is 29, so the length is 25 plus the name length.
    ASSERT_EQ(conmon_ipc_write_subscribe(buf, sizeof buf, 0x1503, 2, 0, nullptr, &n), AUD_SUCCESS);
    conmon_ipc_set_seq(buf, 4);
    Bytes sub = zeros(25);
    put(sub, 0, { 0x03, 0x15, 0x19, 0x00, 0x04, 0x00, 0x10, 0x03, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00 });
    EXPECT_EQ(written(buf, n), sub);
    // Unsubscribe differs from subscribe only in opcode 0x0311; the name starts at offset 14.
    ASSERT_EQ(conmon_ipc_write_unsubscribe(buf, sizeof buf, 0x1503, 2, 0, "DevA", &n), AUD_SUCCESS);
    Bytes unsub = zeros(29);
    put(unsub, 0, { 0x03, 0x15, 0x1D, 0x00, 0x00, 0x00, 0x11, 0x03, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00 });
    putText(unsub, 14, "DevA");
    EXPECT_EQ(written(buf, n), unsub);
    // Below 0x1100: the name at +12 and a length of 23 + n.
    ASSERT_EQ(conmon_ipc_write_subscribe(buf, sizeof buf, 0x1000, 2, 0, "DevA", &n), AUD_SUCCESS);
    // 27 is 23 + 4 for "DevA".
    Bytes old = zeros(27);
    put(old, 0, { 0x00, 0x10, 0x1B, 0x00, 0x00, 0x00, 0x10, 0x03, 0x00, 0x00, 0x02, 0x00 });
    putText(old, 12, "DevA");
    EXPECT_EQ(written(buf, n), old);
}

TEST(ConmonCodec, VersionQueryControlMessageAndItsSizeRule)
{
    // An eight-byte id that appears unchanged at offset 68 of the written message.
    const aud_id64_t weftlabs = { { 'W', 'e', 'f', 't', 'l', 'a', 'b', 's' } };
    const uint8_t body[] = { 0x07, 0x34, 0x00, 0x61, 0x00, 0x0F, 0x42, 0x40 };
    uint8_t buf[CONMON_IPC_AREA_SIZE];
    size_t n = 0;
    ASSERT_EQ(conmon_ipc_write_control_message(buf, sizeof buf, 0x1503, 2, 0, "DevA", 0xFFFF, &weftlabs, body,
                                               sizeof body, &n),
              AUD_SUCCESS);
    conmon_ipc_set_seq(buf, 3);
    conmon_ipc_set_status(buf, 0xF000);
    Bytes want = zeros(84);
    // Status 0xF000, set after writing, appears as 0x00 0xF0; length 0x54 is 84, the 76-byte fixed
    // part plus the 8-byte body.
    put(want, 0, { 0x03, 0x15, 0x54, 0x00, 0x03, 0x00, 0x00, 0x04, 0x00, 0xF0 });
    put(want, 10, { 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 });
    put(want, 20, { 0x44, 0x65, 0x76, 0x41 });
    // Bytes 52 and 53 carry the 0xFFFF argument; bytes 54 and 55 hold 0x0020 big-endian, which
    // equals 84 − 52, the span from this offset to the end of the datagram, the same rule the
    // monitoring events below follow.
    put(want, 52, { 0xFF, 0xFF, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00 });
    put(want, 68, { 0x57, 0x65, 0x66, 0x74, 0x6C, 0x61, 0x62, 0x73 });
    put(want, 76, { 0x07, 0x34, 0x00, 0x61, 0x00, 0x0F, 0x42, 0x40 });
    EXPECT_EQ(written(buf, n), want);

    // One byte larger than the largest accepted body, so one vector serves both the passing and
    // the refused call.
    std::vector<uint8_t> big(1449, 0xAB);
    ASSERT_EQ(conmon_ipc_write_control_message(buf, sizeof buf, 0x1503, 0, 0, "DevA", 1, &weftlabs, big.data(), 1448,
                                               &n),
              AUD_SUCCESS);
    // 76 + 1448 = 1524, stored little-endian in the length field as 0xF4 0x05.
    EXPECT_EQ(n, 1524u);
    EXPECT_EQ(buf[2], 0xF4);
    EXPECT_EQ(buf[3], 0x05);
    // A 1449-byte body would make a 1525-byte datagram and is refused with
    // AUD_ERR_INVALIDPARAMETER.
    EXPECT_EQ(conmon_ipc_write_control_message(buf, sizeof buf, 0x1503, 0, 0, "DevA", 1, &weftlabs, big.data(), 1449,
                                               &n),
              AUD_ERR_INVALIDPARAMETER);
}

// The connect response of a 0x1503 server with one interface (lo).
Bytes connectResponseOneInterface()
{
    // Layout: server flags at 10, a 32-byte name at 12, a 256-byte text at 44, device id and
    // process id at 300, then count, entry size 36 and list offset 324 at 310, two 32-bit values
    // at 316 and the entry at 324, so 324 + 1 × 36 = 360 bytes.
    Bytes b = zeros(360);
    put(b, 0, { 0x03, 0x15, 0x68, 0x01, 0x01, 0x00, 0x00, 0x01, 0x01, 0x00 });
    put(b, 10, { 0x01, 0x00 });
    putText(b, 12, "HostDevice");
    putText(b, 44, "a host text");
    // The last two bytes, 0x05 0x00, are process id 5 following the 8-byte device id.
    put(b, 300, { 0x00, 0x1D, 0xC1, 0xFF, 0xFE, 0x00, 0x00, 0x2A, 0x05, 0x00 });
    put(b, 310, { 0x01, 0x00, 0x24, 0x00, 0x44, 0x01 });
    put(b, 316, { 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08 });
    // The entry holds a 32-bit index 1 at 324, value_a 9 at 328 and value_b 10 at 332, then a
    // 6-byte hardware address at 334 and a 4-byte address at 340.
    put(b, 324, { 0x01, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x0A, 0x00 });
    put(b, 334, { 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF });
    put(b, 340, { 127, 0, 0, 1 });
    return b;
}

TEST(ConmonCodec, ConnectResponseWithOneInterface)
{
    const Bytes b = connectResponseOneInterface();
    // validate returns 0 for an accepted datagram; other results are the wire status codes listed
    // in StatusMappingAndNames.
    EXPECT_EQ(conmon_ipc_validate(b.data(), b.size()), 0);
    conmon_ipc_connect_response_t r {};
    ASSERT_EQ(conmon_ipc_read_connect_response(b.data(), b.size(), &r), AUD_SUCCESS);
    EXPECT_EQ(r.server_flags, 1);
    EXPECT_STREQ(r.name, "HostDevice");
    EXPECT_STREQ(r.text, "a host text");
    const uint8_t id[8] = { 0x00, 0x1D, 0xC1, 0xFF, 0xFE, 0x00, 0x00, 0x2A };
    EXPECT_EQ(std::memcmp(r.instance_id.device_id.data, id, 8), 0);
    EXPECT_EQ(r.instance_id.process_id, 5);
    // Values are read little-endian, so bytes 01 02 03 04 give 0x04030201.
    EXPECT_EQ(r.values[0], 0x04030201u);
    EXPECT_EQ(r.values[1], 0x08070605u);
    ASSERT_EQ(r.interface_count, 1);
    EXPECT_EQ(r.interfaces[0].index, 1u);
    EXPECT_EQ(r.interfaces[0].value_a, 9u);
    EXPECT_EQ(r.interfaces[0].value_b, 10u);
    EXPECT_EQ(r.interfaces[0].hardware_address[5], 0xFF);
    EXPECT_EQ(r.interfaces[0].address[0], 127);

    // The old layout: 56 + 88 per interface.
    Bytes old = zeros(144);
    // Version 0x1100 response of length 0x90 = 144: process id 3 at 52, count 1 at 54, and the
    // entry at 56 with its index 64 bytes in.
    put(old, 0, { 0x00, 0x11, 0x90, 0x00, 0x01, 0x00, 0x00, 0x01, 0x01, 0x00 });
    putText(old, 12, "OldHost");
    put(old, 52, { 0x03, 0x00, 0x01, 0x00 });
    put(old, 56 + 64, { 0x02, 0x00, 0x00, 0x00 });
    EXPECT_EQ(conmon_ipc_validate(old.data(), old.size()), 0);
    ASSERT_EQ(conmon_ipc_read_connect_response(old.data(), old.size(), &r), AUD_SUCCESS);
    EXPECT_STREQ(r.name, "OldHost");
    EXPECT_EQ(r.instance_id.process_id, 3);
    ASSERT_EQ(r.interface_count, 1);
    EXPECT_EQ(r.interfaces[0].index, 2u);
}

TEST(ConmonCodec, EventsOfTheWireReference)
{
    // 0x0500, one interface of index 1.
    Bytes ifs = zeros(52);
    // Interfaces event: status 2, count 1 at 10, entry size 36 at 12, list offset 16 at 14, so 16
    // + 36 = 52 must match the length exactly.
    put(ifs, 0, { 0x03, 0x15, 0x34, 0x00, 0x00, 0x00, 0x00, 0x05, 0x02, 0x00, 0x01, 0x00, 0x24, 0x00, 0x10, 0x00 });
    put(ifs, 16, { 0x01, 0x00, 0x00, 0x00 });
    EXPECT_EQ(conmon_ipc_validate(ifs.data(), ifs.size()), 0);
    uint16_t count = 0;
    conmon_ipc_interface_t list[2] {};
    ASSERT_EQ(conmon_ipc_read_interfaces(ifs.data(), ifs.size(), &count, list), AUD_SUCCESS);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(list[0].index, 1u);

    // 0x0501 name, 0x0502 text.
    Bytes name = zeros(42);
    // Name and text events have fixed sizes: 10 + 32 bytes here, and 10 + 256 = 0x010A = 266 for
    // the text.
    put(name, 0, { 0x03, 0x15, 0x2A, 0x00, 0x00, 0x00, 0x01, 0x05, 0x02, 0x00 });
    EXPECT_EQ(conmon_ipc_validate(name.data(), name.size()), 0);
    Bytes text = zeros(266);
    put(text, 0, { 0x03, 0x15, 0x0A, 0x01, 0x00, 0x00, 0x02, 0x05, 0x02, 0x00 });
    EXPECT_EQ(conmon_ipc_validate(text.data(), text.size()), 0);

    // 0x0510 with an empty body, 0x0511 with a 96-byte body.
    Bytes mon = zeros(40);
    // After the two bytes at 16 comes a big-endian head length at 18; 0x18 = 24 reaches from
    // offset 16 to the end of the 40-byte datagram, leaving the body empty.
    put(mon, 0, { 0x03, 0x15, 0x28, 0x00, 0x00, 0x00, 0x10, 0x05, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02 });
    put(mon, 16, { 0xFF, 0xFF, 0x00, 0x18 });
    EXPECT_EQ(conmon_ipc_validate(mon.data(), mon.size()), 0);
    Bytes src = zeros(168);
    // Here the head starts at 48, after a 32-byte name at 16; 0x78 = 120 = 168 − 48, that is 24
    // plus the 96-byte body.
    put(src, 0, { 0x03, 0x15, 0xA8, 0x00, 0x00, 0x00, 0x11, 0x05, 0x02, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00 });
    putText(src, 16, "DevA");
    put(src, 48, { 0xFF, 0xFF, 0x00, 0x78 });
    EXPECT_EQ(conmon_ipc_validate(src.data(), src.size()), 0);

    // 0x0521 with one entry: instance and addresses.
    Bytes sub = zeros(88);
    // Count 1 at 10 and kind 1 at 12; the single entry begins at 16 and runs 72 bytes to the end.
    put(sub, 0, { 0x03, 0x15, 0x58, 0x00, 0x00, 0x00, 0x21, 0x05, 0x02, 0x00, 0x01, 0x00, 0x01, 0x00 });
    put(sub, 16, { 0x03, 0x00, 0x02, 0x00 });
    putText(sub, 20, "DevA");
    // Instance: an 8-byte device id ending in 0x07 and process id 11 at 60, then status 5, value 6
    // and the single bytes 0x0F and 0x03 at 66 and 67.
    put(sub, 52, { 0x00, 0x1D, 0xC1, 0x00, 0x00, 0x00, 0x00, 0x07, 0x0B, 0x00, 0x05, 0x00, 0x06, 0x00, 0x0F, 0x03 });
    // Address count and valid flag at 68 and 70, then an IPv4 address and a port whose bytes are
    // kept in wire order.
    put(sub, 68, { 0x01, 0x00, 0x01, 0x00, 0x7F, 0x00, 0x00, 0x01, 0x16, 0x2D });
    EXPECT_EQ(conmon_ipc_validate(sub.data(), sub.size()), 0);
    uint16_t kind = 0;
    ASSERT_EQ(conmon_ipc_read_subscription_header(sub.data(), sub.size(), &count, &kind), AUD_SUCCESS);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(kind, 1);
    conmon_ipc_subscription_entry_t e {};
    ASSERT_EQ(conmon_ipc_read_subscription_entry(sub.data(), sub.size(), 0, &e), AUD_SUCCESS);
    EXPECT_EQ(e.flags, 3);
    EXPECT_EQ(e.channel_type, 2);
    EXPECT_STREQ(e.name, "DevA");
    EXPECT_EQ(e.instance_id.device_id.data[7], 0x07);
    EXPECT_EQ(e.instance_id.process_id, 11);
    EXPECT_EQ(e.status, 5);
    EXPECT_EQ(e.value, 6);
    EXPECT_EQ(e.byte_a, 0x0F);
    EXPECT_EQ(e.byte_b, 0x03);
    EXPECT_EQ(e.address_count, 1);
    EXPECT_EQ(e.address_valid, 1);
    // Address and port are checked byte by byte, so the test holds on any host byte order.
    const uint8_t* ip = reinterpret_cast<const uint8_t*>(&e.addresses[0].ipv4);
    EXPECT_EQ(ip[0], 127);
    EXPECT_EQ(ip[3], 1);
    const uint8_t* port = reinterpret_cast<const uint8_t*>(&e.addresses[0].port);
    EXPECT_EQ(port[0], 0x16);
    EXPECT_EQ(port[1], 0x2D);
    // The index must be below the count.
    EXPECT_EQ(conmon_ipc_read_subscription_entry(sub.data(), sub.size(), 1, &e), AUD_ERR_INVALIDPARAMETER);
}

TEST(ConmonCodec, ValidationTable)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
        uint16_t status;
    };
    // Builds a zeroed datagram of length bytes with a little-endian header, sequence fixed at 5,
    // whose length field matches the size unless a case overwrites it.
    auto header = [](uint16_t version, size_t length, uint16_t opcode, uint16_t status) {
        Bytes b = zeros(length);
        put(b, 0, { static_cast<uint8_t>(version), static_cast<uint8_t>(version >> 8), static_cast<uint8_t>(length),
                    static_cast<uint8_t>(length >> 8), 0x05, 0x00, static_cast<uint8_t>(opcode),
                    static_cast<uint8_t>(opcode >> 8), static_cast<uint8_t>(status), static_cast<uint8_t>(status >> 8) });
        return b;
    };
    Bytes lengthMismatch = header(0x1503, 11, 0x0000, 1);
    // Claims 12 bytes in an 11-byte datagram.
    lengthMismatch[2] = 12;
    Bytes ifsLong = header(0x1503, 53, 0x0500, 2);
    // Count, size and offset describe 52 bytes inside a 53-byte datagram; the exact-size rule
    // gives status 7.
    put(ifsLong, 10, { 0x01, 0x00, 0x24, 0x00, 0x10, 0x00 });
    // A count whose 16-bit product wraps to the length: 0x4001 x 36 + 324
    // is 360 in 16 bits, 0x90024 in 32.
    Bytes wrapping = connectResponseOneInterface();
    // Keeps entry size 36 and offset 324 from the valid response, so only the count changes.
    put(wrapping, 310, { 0x01, 0x40, 0x24, 0x00, 0x44, 0x01 });
    Bytes shortConnect = header(0x1503, 323, 0x0100, 1);
    // With count 0 the old layout needs 56 bytes; 57 is one too many.
    Bytes oldMismatch = header(0x1100, 57, 0x0100, 1);
    Bytes subscribe11 = header(0x1503, 11, 0x0310, 1);
    Bytes subscribeShortList = header(0x1503, 16, 0x0310, 1);
    // Count 1 in a 16-byte subscribe response whose list cannot fit.
    subscribeShortList[10] = 1;
    Bytes statusWrap = header(0x1503, 16, 0x0521, 2);
    // Count 0xFFFF in a 16-byte subscription status.
    put(statusWrap, 10, { 0xFF, 0xFF });
    Bytes headShort = header(0x1503, 40, 0x0510, 2);
    // Head length 4 is below the 24-byte minimum.
    put(headShort, 16, { 0xFF, 0xFF, 0x00, 0x04 });
    Bytes headShortSource = header(0x1503, 72, 0x0511, 2);
    put(headShortSource, 48, { 0xFF, 0xFF, 0x00, 0x10 });
    Bytes headLong = header(0x1503, 40, 0x0510, 2);
    // Head length 25 runs one byte past the 40-byte datagram.
    put(headLong, 16, { 0xFF, 0xFF, 0x00, 0x19 });
    Bytes connectRequestNoNul = header(0x1503, 44, 0x0100, 0);
    // Fills the whole 34-byte name field so no NUL ends it.
    std::memset(connectRequestNoNul.data() + 10, 'a', 34);
    Bytes connectRequestShort = header(0x1503, 12, 0x0100, 0);
    put(connectRequestShort, 10, { 'a', 'b' });
    Bytes registerEvent = header(0x1503, 16, 0x0300, 2);
    Bytes registerBadType = header(0x1503, 16, 0x0300, 0);
    // Request type 9 at offset 10.
    registerBadType[10] = 9;
    Bytes e520 = header(0x1503, 44, 0x0520, 2);
    put(e520, 14, { 0x01, 0x00, 0x01, 0x00 });
    Bytes e520Bad = e520;
    // Changing byte 16 from 1 to 2 turns the passing 0x0520 case into status 7.
    e520Bad[16] = 2;

    // Each row names a datagram, holds its bytes and the status validate must return; note that
    // the status-8 interfaces datagram passes at 10 bytes, though the event form needs 52.
    const Case cases[] = {
        { "9 bytes", zeros(9), 4 },
        { "version 0x2000", header(0x2000, 10, 0x0000, 1), 3 },
        { "length 12 on 11 bytes", lengthMismatch, 4 },
        { "opcode 0x0600", header(0x1503, 10, 0x0600, 1), 9 },
        { "interfaces event one byte long", ifsLong, 7 },
        { "status 8 with any body", header(0x1503, 10, 0x0500, 8), 0 },
        { "connect response under 324", shortConnect, 4 },
        { "connect response count wraps in 16 bits", wrapping, 7 },
        { "old connect response length mismatch", oldMismatch, 7 },
        { "connect as an event", header(0x1503, 10, 0x0100, 2), 6 },
        { "connect request without NUL", connectRequestNoNul, 7 },
        { "connect request shorter than its name", connectRequestShort, 7 },
        { "11-byte subscribe response", subscribe11, 4 },
        { "subscribe response list shorter than its count", subscribeShortList, 4 },
        { "header-only subscribe response", header(0x1503, 10, 0x0310, 1), 0 },
        { "subscription status with a wrapping count", statusWrap, 4 },
        { "subscription status as a response", header(0x1503, 16, 0x0521, 1), 6 },
        { "monitoring head under 24", headShort, 7 },
        { "monitoring with source head under 24", headShortSource, 7 },
        { "monitoring head beyond the datagram", headLong, 7 },
        { "monitoring as a response", header(0x1503, 40, 0x0510, 1), 6 },
        { "register as an event", registerEvent, 6 },
        { "register request type 9", registerBadType, 7 },
        { "local name short", header(0x1503, 41, 0x0200, 1), 4 },
        { "device text short", header(0x1503, 265, 0x0502, 2), 4 },
        { "0x0520 exact", e520, 0 },
        { "0x0520 mismatch", e520Bad, 7 },
        { "keepalive", header(0x1503, 10, 0x0000, 1), 0 },
    };
    for (const Case& c : cases)
    {
        // Tags each failure with its case name, since all cases share one assertion line.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(conmon_ipc_validate(c.bytes.data(), c.bytes.size()), c.status);
    }
}

TEST(ConmonCodec, ReadersStayWithinTheDatagram)
{
    // Entries that do not lie within the datagram read as zero, even on a
    // datagram that never passed validation.
    Bytes b = connectResponseOneInterface();
    // Count 2 with list offset 0xFFFF: both entries lie outside the 360 bytes, yet the reader
    // succeeds, reports the count and leaves the entries zero.
    put(b, 310, { 0x02, 0x00, 0x24, 0x00, 0xFF, 0xFF });
    conmon_ipc_connect_response_t r {};
    ASSERT_EQ(conmon_ipc_read_connect_response(b.data(), b.size(), &r), AUD_SUCCESS);
    EXPECT_EQ(r.interface_count, 2);
    EXPECT_EQ(r.interfaces[0].index, 0u);
    EXPECT_EQ(r.interfaces[1].index, 0u);
    // An entry size under 36 leaves the values zero.
    b = connectResponseOneInterface();
    // An entry size of 16 is under the 36 bytes an entry needs, so its fields stay unread.
    put(b, 312, { 0x10, 0x00 });
    ASSERT_EQ(conmon_ipc_read_connect_response(b.data(), b.size(), &r), AUD_SUCCESS);
    EXPECT_EQ(r.interfaces[0].index, 0u);
    // Names without a NUL are cut and terminated.
    b = connectResponseOneInterface();
    // Fills name and text with 'N' and no NUL; the reader keeps 31 and 255 characters and
    // terminates each.
    std::memset(b.data() + 12, 'N', 32 + 256);
    ASSERT_EQ(conmon_ipc_read_connect_response(b.data(), b.size(), &r), AUD_SUCCESS);
    EXPECT_EQ(std::strlen(r.name), 31u);
    EXPECT_EQ(std::strlen(r.text), 255u);
    // A list header must be present before its count is read.
    Bytes shortList = zeros(11);
    // The 11 bytes hold only the count's first byte, so the reader fails with AUD_ERR_INVALIDDATA
    // and zeroes count, which starts at 7 to prove the write.
    put(shortList, 0, { 0x03, 0x15, 0x0B, 0x00, 0x00, 0x00, 0x10, 0x03, 0x01, 0x00, 0x05 });
    uint16_t count = 7, kind = 7;
    EXPECT_EQ(conmon_ipc_read_subscription_header(shortList.data(), shortList.size(), &count, &kind),
              AUD_ERR_INVALIDDATA);
    EXPECT_EQ(count, 0);
}

TEST(ConmonCodec, StatusMappingAndNames)
{
    // Statuses 0 to 2 are message kinds and map to AUD_SUCCESS; 14 has no name and maps to
    // AUD_ERR_SYSTEM; 0xF00C maps to AUD_ERR_NOBUFS as 12 does but has no name.
    const struct
    {
        uint16_t status;
        aud_error_t error;
        const char* name;
    } rows[] = {
        { 0, AUD_SUCCESS, "Request" },          { 1, AUD_SUCCESS, "Response" },
        { 2, AUD_SUCCESS, "Event" },            { 3, AUD_ERR_VERSION, "Invalid version" },
        { 4, AUD_ERR_INVALIDDATA, "Invalid size" }, { 5, AUD_ERR_INVALIDDATA, "Invalid opcode" },
        { 6, AUD_ERR_INVALIDDATA, "Invalid status" }, { 7, AUD_ERR_INVALIDDATA, "Invalid data" },
        { 8, AUD_ERR_SYSTEM, "Internal error" }, { 9, AUD_ERR_NOTSUPPORTED, "Not Supported" },
        { 10, AUD_ERR_TIMEDOUT, "Timeout" },    { 11, AUD_ERR_INVALIDSTATE, "Invalid State" },
        { 12, AUD_ERR_NOBUFS, "No Buffers" },   { 13, AUD_ERR_NOTFOUND, "Not Found" },
        { 14, AUD_ERR_SYSTEM, nullptr },        { 0xF00C, AUD_ERR_NOBUFS, nullptr },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.status);
        EXPECT_EQ(conmon_ipc_status_to_error(row.status), row.error);
        // status_name returns nullptr for a status without a name, which the else branch checks.
        if (row.name != nullptr)
            EXPECT_STREQ(conmon_ipc_status_name(row.status), row.name);
        else
            EXPECT_EQ(conmon_ipc_status_name(row.status), nullptr);
    }
}

} // namespace
