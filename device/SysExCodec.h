#pragma once

// The one codec of the SysEx register protocol: every part of the program
// (and the simulated devices) that builds or reads these messages uses it.
//
// Envelope: F0, the maker's id 00 66 2B, a body of 7-bit bytes, F7. Bits 6-3
// of the body's first byte (message byte 4) give the type.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tarn::sysex
{

inline constexpr uint8_t kStart = 0xF0;
inline constexpr uint8_t kEnd = 0xF7;
inline constexpr uint8_t kManufacturerId[3] = {0x00, 0x66, 0x2B};

// Message types (bits 6-3 of byte 4); 3 to 12 are fixed commands.
enum MessageType : uint8_t
{
    kTypeRegisterWrite = 0,
    kTypeReadRequest = 13,
    kTypeReply = 14,
    kTypeProgramPacket = 15,
};

inline constexpr size_t kShortRequestSize = 8;
inline constexpr size_t kLongRequestSize = 11;
inline constexpr size_t kRegisterWriteSize = 8;
inline constexpr size_t kFixedCommandSize = 8;
inline constexpr size_t kShortReplyHeadSize = 7;
inline constexpr size_t kLongReplyHeadSize = 10;
inline constexpr size_t kMaxRequestSize = kLongRequestSize;
// The longest message the host cuts and parses, and the most values a reply may carry.
inline constexpr size_t kMaxMessageSize = 4095;
inline constexpr uint32_t kMaxReplyCount = 4095;
// The short read form: addresses 0-511, 1 to 256 registers, and never an
// address whose bits 7-5 are all ones (byte 4 would read as the long form).
inline constexpr uint16_t kShortMaxAddress = 511;
inline constexpr uint16_t kShortMaxN = 255;

// ---- Fixed commands ------------------------------------------------------

enum FixedCommand : uint8_t
{
    PGMCMD_ERASE = 3,
    PGMCMD_WRITEPACKET = 4,
    PGMCMD_REQUESTVERIFY = 5,
    PGMCMD_SELECTPROM1 = 6,
    PGMCMD_SELECTPROM2 = 7,
    PGMCMD_ENDPROM1 = 8,
    PGMCMD_ENDPROM2 = 9,
    PGMCMD_ABORT = 11,
    PGMCMD_UNLOCK = 12,
};

struct FixedCommandGuard
{
    uint8_t code;
    uint32_t guard; // 17 bits
};

// The 17-bit guard value of each fixed command. These are the device
// firmware's values: a device ignores a command whose guard differs, so the
// host sends them unchanged and the simulated devices check them. Shared by
// both sides; do not change one without the other.
inline constexpr std::array<FixedCommandGuard, 9> kFixedCommandGuards{{
    {PGMCMD_ERASE, 0x0E5A3},
    {PGMCMD_WRITEPACKET, 0x1B2C4},
    {PGMCMD_REQUESTVERIFY, 0x05D91},
    {PGMCMD_SELECTPROM1, 0x13A06},
    {PGMCMD_SELECTPROM2, 0x13A07},
    {PGMCMD_ENDPROM1, 0x0C7E1},
    {PGMCMD_ENDPROM2, 0x0C7E2},
    {PGMCMD_ABORT, 0x1F00B},
    {PGMCMD_UNLOCK, 0x0A55C},
}};

std::optional<uint32_t> GuardOf(uint8_t code);

// ---- 7-bit packing -------------------------------------------------------
// The data bytes form one bit stream, most significant bit first, cut into
// groups of 7 bits; the last group is filled with zero bits.

// ceil(8 * count / 7).
constexpr size_t PackedSize(size_t count) { return (8 * count + 6) / 7; }
// The most data bytes that wireBytes packed bytes carry whole.
constexpr size_t UnpackedCapacity(size_t wireBytes) { return (7 * wireBytes) / 8; }

// Appends bits to a 7-bit wire stream, most significant bit first.
class SevenBitWriter
{
public:
    SevenBitWriter(uint8_t* out, size_t capacity) : m_pOut(out), m_nCapacity(capacity) {}
    // Appends the low bitCount bits (at most 24) of bits; false when out of room.
    bool PutBits(uint32_t bits, int bitCount);
    bool PutByte(uint8_t byte) { return PutBits(byte, 8); }
    // Fills the last group with zeros; returns the wire bytes written, or 0
    // after any write ran out of room.
    size_t Finish();

private:
    uint8_t* m_pOut;
    size_t m_nCapacity;
    size_t m_nPos = 0;
    uint32_t m_nAcc = 0;
    int m_nAccBits = 0;
    bool m_bOverflow = false;
};

// Packs count bytes; returns the wire bytes written (PackedSize(count)), or 0
// when outCapacity is too small.
size_t Pack7(const uint8_t* data, size_t count, uint8_t* out, size_t outCapacity);
// Unpacks count bytes from srcLength wire bytes; returns the wire bytes
// used, or 0 (writing nothing) when the source holds fewer than PackedSize(count).
size_t Unpack7(const uint8_t* src, size_t srcLength, uint8_t* out, size_t count);

// ---- Builders: each returns the message size, 0 when it cannot be expressed.

// Short read request for registers start..start+n (start <= 511, n <= 255,
// start bits 7-5 not all ones); out holds kShortRequestSize bytes.
size_t BuildShortReadRequest(uint16_t start, uint16_t n, uint8_t* out);
// Long read request (16-bit start and n); out holds kLongRequestSize bytes.
size_t BuildLongReadRequest(uint16_t start, uint16_t n, uint8_t* out);
// The read request a host sends for start..end: the long form for a start of
// 256 or more with extended addressing, otherwise the short form (0 when the
// short form cannot carry it); out holds kMaxRequestSize bytes.
size_t BuildReadRequest(uint16_t start, uint16_t end, bool extendedAddressing, uint8_t* out);
// Register write (address <= 255); out holds kRegisterWriteSize bytes.
size_t BuildRegisterWrite(uint16_t address, uint8_t value, uint8_t* out);
// Fixed command with the code's guard value; out holds kFixedCommandSize bytes.
size_t BuildFixedCommand(uint8_t code, uint8_t* out);
// Reply head for registers start..start+n: 10 bytes when longHead, else 7
// (0 when the short head cannot carry it).
size_t BuildReplyHead(uint16_t start, uint16_t n, bool longHead, uint8_t* out);
// Whole reply: head, packed values, F7; 0 when out is too small or the head
// cannot be expressed.
size_t BuildReply(uint16_t start, const uint8_t* values, size_t count, bool longHead, uint8_t* out,
                  size_t outCapacity);
// Size of the reply BuildReply makes.
constexpr size_t ReplySize(size_t count, bool longHead)
{
    return (longHead ? kLongReplyHeadSize : kShortReplyHeadSize) + PackedSize(count) + 1;
}

// ---- Program data packet -------------------------------------------------
// F0, the id, 147 bytes carrying one 7-bit stream (the code 1111, the 128
// data bytes most significant bit first, one 0 bit), F7.
inline constexpr size_t kProgramPacketDataSize = 128;
inline constexpr size_t kProgramPacketStreamSize = 147;
inline constexpr size_t kProgramPacketSize = 4 + kProgramPacketStreamSize + 1;

// Packs 128 data bytes into a 152-byte packet; returns kProgramPacketSize.
size_t BuildProgramPacket(const uint8_t* data, uint8_t* out);
// Reads a packet back: exactly 152 bytes, the envelope, 7-bit bytes, the
// code 1111 and the closing 0 bit; writes the 128 data bytes.
bool ParseProgramPacket(const uint8_t* msg, size_t length, uint8_t* data);

// ---- Parsers (a message is one block from F0 to F7) -----------------------

// F0, the maker's id, at least one body byte, F7 last.
bool HasEnvelope(const uint8_t* msg, size_t length);
// The type of a message with an envelope; -1 without one.
int TypeOf(const uint8_t* msg, size_t length);

struct ReadRequest
{
    uint16_t start = 0;
    uint16_t n = 0; // count - 1
    bool longForm = false;
};
bool ParseReadRequest(const uint8_t* msg, size_t length, ReadRequest& out);
bool ParseRegisterWrite(const uint8_t* msg, size_t length, uint16_t& address, uint8_t& value);
// A fixed command whose guard matches the code's.
bool ParseFixedCommand(const uint8_t* msg, size_t length, uint8_t& code);

enum class ReplyStatus
{
    NotReply,  // no reply head: wrong id, wrong type, no F7 last, or a truncated head
    Malformed, // a complete reply head, but the count or the length is wrong
    Ok,
};

struct ParsedReply
{
    ReplyStatus status = ReplyStatus::NotReply;
    uint16_t start = 0;
    uint32_t count = 0; // values unpacked into the destination
};

// Reads a reply. The block's first 0xF0 (a zero byte before it ends the
// search) opens the message; its last byte must be 0xF7. Nothing is read
// outside the block and at most valuesCapacity values are written. Strict:
// head, packed values and 0xF7 make up the whole block. Lax (the programming
// transfer): only the values whose packed bytes lie inside the block are
// unpacked.
ParsedReply ParseReply(const uint8_t* block, size_t length, bool lax, uint8_t* values, size_t valuesCapacity);

// The reply to a one-register short read (the system MIDI transport's port
// probe): exactly a 7-byte head, 2 packed bytes and the 0xF7. Its address
// without bit 8 (bits 7-5 from byte 4, 4-0 from byte 5), or -1 for any other message.
int ParseProbeReply(const uint8_t* msg, size_t length);

} // namespace tarn::sysex
