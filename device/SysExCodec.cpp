/*
 * Builds and parses the SysEx register messages. Each builder writes the envelope start, then the
 * bit fields for its form, then F7. Each parser checks the envelope and the type in byte 4 before
 * taking the fields back out. Read requests and reply heads share the field layouts, and byte 4
 * with its low three bits all ones marks the long form. Values travel as a 7-bit stream written by
 * SevenBitWriter through Pack7 and read back by Unpack7, which BuildReply, ParseReply and
 * ParseProgramPacket depend on.
 */
#include "device/SysExCodec.h"

#include <algorithm>
#include <cstring>

namespace tarn::sysex
{

namespace
{

// Writes F0 and the three id bytes and returns a pointer to byte 4, where every body begins; out
// must hold the whole message.
uint8_t* PutEnvelopeStart(uint8_t* out)
{
    out[0] = kStart;
    std::memcpy(out + 1, kManufacturerId, sizeof(kManufacturerId));
    return out + 4;
}

// Refusing start bits 7-5 all set keeps byte 4 from reaching 0x6F or 0x77, which the parsers read
// as the long forms; start 224 is refused this way.
bool ShortFormCarries(uint16_t start, uint16_t n)
{
    return start <= kShortMaxAddress && n <= kShortMaxN && ((start >> 5) & 0x07) != 0x07;
}

// Bytes 5-9 of the long forms: 16-bit start and n.
void PutLongFields(uint16_t start, uint16_t n, uint8_t* p)
{
    // Start bits 15-9, 8-2 and 1-0 go to p[0], p[1] and the top of p[2]; n bits 15-11, 10-4 and
    // 3-0 (shifted up by 3) follow, so every byte stays below 0x80.
    p[0] = static_cast<uint8_t>((start >> 9) & 0x7F);
    p[1] = static_cast<uint8_t>((start >> 2) & 0x7F);
    p[2] = static_cast<uint8_t>(((start & 0x03) << 5) | ((n >> 11) & 0x1F));
    p[3] = static_cast<uint8_t>((n >> 4) & 0x7F);
    p[4] = static_cast<uint8_t>((n & 0x0F) << 3);
}

void GetLongFields(const uint8_t* p, uint16_t& start, uint16_t& n)
{
    start = static_cast<uint16_t>(((p[0] & 0x7F) << 9) | ((p[1] & 0x7F) << 2) | ((p[2] >> 5) & 0x03));
    n = static_cast<uint16_t>(((p[2] & 0x1F) << 11) | ((p[3] & 0x7F) << 4) | ((p[4] >> 3) & 0x0F));
}

// Bytes 4-6 of the short forms, with the given type bits in byte 4.
void PutShortFields(uint8_t typeBits, uint16_t start, uint16_t n, uint8_t* p)
{
    // Example: start 300 and n 3 with type bits 0x68 give 0x69, 0x30, 0x07, with start bit 8 in
    // the low bit of the last byte.
    p[0] = static_cast<uint8_t>(typeBits | ((start >> 5) & 0x07));
    p[1] = static_cast<uint8_t>(((start & 0x1F) << 2) | ((n >> 6) & 0x03));
    p[2] = static_cast<uint8_t>(((n & 0x3F) << 1) | ((start >> 8) & 0x01));
}

void GetShortFields(const uint8_t* p, uint16_t& start, uint16_t& n)
{
    // The inverse of PutShortFields: bit 8 of start comes back from the low bit of the third byte,
    // and n is rebuilt from 8 bits spread over the second and third bytes.
    start = static_cast<uint16_t>((p[0] & 0x07) << 5 | ((p[1] >> 2) & 0x1F) | ((p[2] & 0x01) << 8));
    n = static_cast<uint16_t>(((p[1] & 0x03) << 6) | ((p[2] >> 1) & 0x3F));
}

} // namespace

std::optional<uint32_t> GuardOf(uint8_t code)
{
    // Linear search of the guard table; codes not listed, such as 10, give nullopt, and then both
    // the builder and the parser refuse them.
    for (const auto& g : kFixedCommandGuards)
        if (g.code == code)
            return g.guard;
    return std::nullopt;
}

// ---- packing ---------------------------------------------------------------

bool SevenBitWriter::PutBits(uint32_t bits, int bitCount)
{
    for (int i = bitCount - 1; i >= 0; --i)
    {
        m_nAcc = (m_nAcc << 1) | ((bits >> i) & 1u);
        if (++m_nAccBits == 7)
        {
            if (m_nPos >= m_nCapacity)
            {
                // After an overflow the remaining bits are dropped and Finish reports 0, so
                // callers may ignore the bool results and check only Finish.
                m_bOverflow = true;
                return false;
            }
            m_pOut[m_nPos++] = static_cast<uint8_t>(m_nAcc & 0x7F);
            m_nAcc = 0;
            m_nAccBits = 0;
        }
    }
    return true;
}

size_t SevenBitWriter::Finish()
{
    // The partial group moves to the top of its 7 bits with zero fill: the single byte 0xFF packs
    // as 0x7F then 0x40.
    if (m_nAccBits > 0 && !m_bOverflow)
    {
        if (m_nPos >= m_nCapacity)
            m_bOverflow = true;
        else
            m_pOut[m_nPos++] = static_cast<uint8_t>((m_nAcc << (7 - m_nAccBits)) & 0x7F);
        m_nAcc = 0;
        m_nAccBits = 0;
    }
    return m_bOverflow ? 0 : m_nPos;
}

size_t Pack7(const uint8_t* data, size_t count, uint8_t* out, size_t outCapacity)
{
    // An empty input gives 0, the same as a failure; because capacity is checked first, the writer
    // never overflows here.
    if (count == 0)
        return 0;
    if (outCapacity < PackedSize(count))
        return 0;
    SevenBitWriter w(out, outCapacity);
    for (size_t i = 0; i < count; ++i)
        w.PutByte(data[i]);
    return w.Finish();
}

size_t Unpack7(const uint8_t* src, size_t srcLength, uint8_t* out, size_t count)
{
    const size_t used = PackedSize(count);
    if (srcLength < used)
        return 0;
    // Output byte k takes the low 7 bits of one wire byte shifted left by s
    // and the top s bits of the next; every seventh output ends a group of 8.
    unsigned s = 1;
    size_t p = 0;
    for (size_t k = 0; k < count; ++k)
    {
        // src[p] is not masked: s is at least 1, so its bit 7 always lands above bit 7 and the
        // 0xFF mask cuts it off.
        out[k] = static_cast<uint8_t>(((src[p] << s) & 0xFF) | ((src[p + 1] & 0x7F) >> (7 - s)));
        if (s < 7)
        {
            ++s;
            ++p;
        }
        else
        {
            // At s 7 the next wire byte completes this output exactly, so the next output starts
            // two bytes on; 7 bytes use 8 wire bytes, which is PackedSize(7).
            s = 1;
            p += 2;
        }
    }
    return used;
}

// ---- builders --------------------------------------------------------------

size_t BuildShortReadRequest(uint16_t start, uint16_t n, uint8_t* out)
{
    if (!ShortFormCarries(start, n))
        return 0;
    uint8_t* p = PutEnvelopeStart(out);
    // 0x68 puts type 13 in bits 6-3; the low three bits hold start bits 7-5, which
    // ShortFormCarries keeps from being all ones.
    PutShortFields(0x68, start, n, p);
    p[3] = kEnd;
    return kShortRequestSize;
}

size_t BuildLongReadRequest(uint16_t start, uint16_t n, uint8_t* out)
{
    uint8_t* p = PutEnvelopeStart(out);
    // 0x6F is type 13 with the low bits all set, the marker ParseReadRequest looks for; the long
    // form takes any 16-bit start and n.
    p[0] = 0x6F;
    PutLongFields(start, n, p + 1);
    p[6] = kEnd;
    return kLongRequestSize;
}

size_t BuildReadRequest(uint16_t start, uint16_t end, bool extendedAddressing, uint8_t* out)
{
    // n is the count minus one, so start equal to end asks for one register.
    if (end < start)
        return 0;
    const auto n = static_cast<uint16_t>(end - start);
    // A start below 256 always uses the short form, whatever extendedAddressing says, so a start
    // of 224 yields 0.
    if (start >= 256 && extendedAddressing)
        return BuildLongReadRequest(start, n, out);
    return BuildShortReadRequest(start, n, out);
}

size_t BuildRegisterWrite(uint16_t address, uint8_t value, uint8_t* out)
{
    // Only 8 address bits fit: 3 in byte 4, whose type bits stay 0, and 5 in byte 5; the value
    // splits into bits 7-6 in byte 5 and bits 5-0 in byte 6, whose low bit stays 0.
    if (address > 255)
        return 0;
    uint8_t* p = PutEnvelopeStart(out);
    p[0] = static_cast<uint8_t>((address >> 5) & 0x07);
    p[1] = static_cast<uint8_t>(((address & 0x1F) << 2) | ((value >> 6) & 0x03));
    p[2] = static_cast<uint8_t>((value & 0x3F) << 1);
    p[3] = kEnd;
    return kRegisterWriteSize;
}

size_t BuildFixedCommand(uint8_t code, uint8_t* out)
{
    const auto guard = GuardOf(code);
    if (!guard)
        return 0;
    uint8_t* p = PutEnvelopeStart(out);
    // The code fills bits 6-3 as the type, and the 17-bit guard spreads as 3, 7 and 7 bits; guard
    // 0x0E5A3 for code 3 gives body bytes 1B 4B 23.
    p[0] = static_cast<uint8_t>(((code & 0x0F) << 3) | ((*guard >> 14) & 0x07));
    p[1] = static_cast<uint8_t>((*guard >> 7) & 0x7F);
    p[2] = static_cast<uint8_t>(*guard & 0x7F);
    p[3] = kEnd;
    return kFixedCommandSize;
}

size_t BuildReplyHead(uint16_t start, uint16_t n, bool longHead, uint8_t* out)
{
    uint8_t* p = PutEnvelopeStart(out);
    if (longHead)
    {
        // 0x77 is type 14 with the low bits all set, the long-head marker ParseReply tests for.
        p[0] = 0x77;
        PutLongFields(start, n, p + 1);
        return kLongReplyHeadSize;
    }
    if (!ShortFormCarries(start, n))
        return 0;
    PutShortFields(0x70, start, n, p);
    return kShortReplyHeadSize;
}

size_t BuildReply(uint16_t start, const uint8_t* values, size_t count, bool longHead, uint8_t* out,
                  size_t outCapacity)
{
    // A count of at most 65536 makes count - 1 fit n's 16 bits. Checking ReplySize first leaves
    // room for the packed values and the F7, so Pack7 cannot fail and out[head + packed] stays
    // inside out.
    if (count == 0 || count > 65536 || outCapacity < ReplySize(count, longHead))
        return 0;
    const size_t head = BuildReplyHead(start, static_cast<uint16_t>(count - 1), longHead, out);
    if (head == 0)
        return 0;
    const size_t packed = Pack7(values, count, out + head, outCapacity - head);
    out[head + packed] = kEnd;
    return head + packed + 1;
}

// ---- program data packet ---------------------------------------------------

size_t BuildProgramPacket(const uint8_t* data, uint8_t* out)
{
    // The stream starts with the 4-bit code, so byte 4 carries 0x78 and the
    // top 3 bits of the first data byte; each data byte then splits over two
    // wire bytes, and every seventh fills a whole one.
    uint8_t* p = PutEnvelopeStart(out);
    // d >> s gives the wire byte the top 8 - s bits of the data byte. s starts at 5 so that 3 bits
    // follow the code in 0x78, and c keeps the other s bits, left-aligned, for the next wire byte.
    unsigned s = 5;
    uint8_t c = 0x78;
    for (size_t i = 0; i < kProgramPacketDataSize; ++i)
    {
        const uint8_t d = data[i];
        *p = static_cast<uint8_t>(c | (d >> s));
        c = static_cast<uint8_t>((d << (7 - s)) & 0x7F);
        // At s 7 one bit goes to the current byte and the other 7 fill the next whole, so the
        // following data byte starts on a fresh wire byte.
        if (s == 7)
        {
            p[1] = c;
            p += 2;
            s = 1;
            c = 0;
        }
        else
        {
            ++p;
            ++s;
        }
    }
    // The 4 + 1024 + 1 bits fill exactly 147 wire bytes, so this last byte holds the final data
    // bits and the closing 0 bit with no padding.
    p[0] = c;
    p[1] = kEnd;
    return kProgramPacketSize;
}

bool ParseProgramPacket(const uint8_t* msg, size_t length, uint8_t* data)
{
    // TypeOf also checks the envelope, so a wrong id or a missing F7 is refused before the stream
    // is read.
    if (length != kProgramPacketSize || TypeOf(msg, length) != kTypeProgramPacket)
        return false;
    const uint8_t* stream = msg + 4;
    // Bytes with bit 7 set are refused here because Unpack7 would silently drop that bit.
    for (size_t i = 0; i < kProgramPacketStreamSize; ++i)
        if (stream[i] & 0x80)
            return false;
    // The stream's first 1024 bits are the code and all but the last 4 bits
    // of the data; those and the closing 0 bit are the last wire byte's low 5.
    uint8_t u[kProgramPacketDataSize];
    if (Unpack7(stream, kProgramPacketStreamSize, u, kProgramPacketDataSize) != kProgramPacketStreamSize)
        return false;
    const uint8_t last = stream[kProgramPacketStreamSize - 1];
    if ((u[0] >> 4) != 0x0F || (last & 0x01) != 0)
        return false;
    // The 4-bit code shifts every data byte across two unpacked bytes: its high nibble is the low
    // nibble of u[k] and its low nibble the high nibble of u[k+1].
    for (size_t k = 0; k + 1 < kProgramPacketDataSize; ++k)
        data[k] = static_cast<uint8_t>((u[k] << 4) | (u[k + 1] >> 4));
    data[kProgramPacketDataSize - 1] =
        static_cast<uint8_t>((u[kProgramPacketDataSize - 1] << 4) | ((last >> 1) & 0x0F));
    return true;
}

// ---- parsers ---------------------------------------------------------------

bool HasEnvelope(const uint8_t* msg, size_t length)
{
    // Six bytes is the least that holds F0, the id, one body byte and F7.
    return length >= 6 && msg[0] == kStart && std::memcmp(msg + 1, kManufacturerId, 3) == 0 &&
           msg[length - 1] == kEnd;
}

int TypeOf(const uint8_t* msg, size_t length)
{
    if (!HasEnvelope(msg, length))
        return -1;
    return (msg[4] >> 3) & 0x0F;
}

bool ParseReadRequest(const uint8_t* msg, size_t length, ReadRequest& out)
{
    if (TypeOf(msg, length) != kTypeReadRequest)
        return false;
    // 0x6F exactly marks the long form; 0x68 to 0x6E are short forms whose low bits are start bits
    // 7-5.
    if (msg[4] == 0x6F)
    {
        if (length != kLongRequestSize)
            return false;
        GetLongFields(msg + 5, out.start, out.n);
        out.longForm = true;
        return true;
    }
    if (length != kShortRequestSize)
        return false;
    GetShortFields(msg + 4, out.start, out.n);
    out.longForm = false;
    return true;
}

bool ParseRegisterWrite(const uint8_t* msg, size_t length, uint16_t& address, uint8_t& value)
{
    if (length != kRegisterWriteSize || TypeOf(msg, length) != kTypeRegisterWrite)
        return false;
    address = static_cast<uint16_t>(((msg[4] & 0x07) << 5) | ((msg[5] >> 2) & 0x1F));
    value = static_cast<uint8_t>(((msg[5] & 0x03) << 6) | ((msg[6] >> 1) & 0x3F));
    return true;
}

bool ParseFixedCommand(const uint8_t* msg, size_t length, uint8_t& code)
{
    if (length != kFixedCommandSize)
        return false;
    const int type = TypeOf(msg, length);
    if (type < 0)
        return false;
    // The type doubles as the code, so a type with no guard entry (0, 10, 13-15) is refused.
    const auto guard = GuardOf(static_cast<uint8_t>(type));
    if (!guard)
        return false;
    const uint32_t sent = ((msg[4] & 0x07u) << 14) | ((msg[5] & 0x7Fu) << 7) | (msg[6] & 0x7Fu);
    if (sent != *guard)
        return false;
    code = static_cast<uint8_t>(type);
    return true;
}

ParsedReply ParseReply(const uint8_t* block, size_t length, bool lax, uint8_t* values, size_t valuesCapacity)
{
    ParsedReply r;
    size_t f0 = 0;
    // A zero byte before the first F0 ends the search with NotReply.
    while (f0 < length && block[f0] != kStart)
    {
        if (block[f0] == 0x00)
            return r;
        ++f0;
    }
    if (f0 >= length || block[length - 1] != kEnd)
        return r;
    const uint8_t* msg = block + f0;
    const size_t len = length - f0;
    // The id and byte 4 must be there, and the head must end before the closing F7.
    if (len < 6 || std::memcmp(msg + 1, kManufacturerId, 3) != 0)
        return r;
    if (msg[4] < 0x70 || msg[4] > 0x77)
        return r;
    const bool longHead = (msg[4] & 0x07) == 0x07;
    const size_t head = longHead ? kLongReplyHeadSize : kShortReplyHeadSize;
    if (len < head + 1)
        return r;
    uint16_t start = 0;
    uint16_t n = 0;
    if (longHead)
        GetLongFields(msg + 5, start, n);
    else
        GetShortFields(msg + 4, start, n);

    // The head is complete from here on, so each later failure reports Malformed instead of
    // NotReply.
    r.status = ReplyStatus::Malformed;
    r.start = start;
    uint32_t count = static_cast<uint32_t>(n) + 1;
    if (count > kMaxReplyCount)
        return r;
    const size_t available = len - head - 1; // wire bytes between the head and the closing F7
    // Lax keeps only the values whose packed bytes lie wholly in the block, so a head announcing
    // 100 values with 20 wire bytes gives 17. Strict needs the exact length: a short head with 3
    // values makes 7 + 4 + 1 = 12 bytes.
    if (lax)
        count = static_cast<uint32_t>(std::min<size_t>(count, UnpackedCapacity(available)));
    else if (head + PackedSize(count) + 1 != len)
        return r;
    if (count > valuesCapacity)
        return r;
    // In lax mode count drops to 0 when fewer than 2 wire bytes follow the head, and the result is
    // still Ok with no values.
    if (count > 0)
        Unpack7(msg + head, available, values, count);
    r.status = ReplyStatus::Ok;
    r.count = count;
    return r;
}

int ParseProbeReply(const uint8_t* msg, size_t length)
{
    // 7 + 2 + 1 = 10 bytes; the head's count field is not checked.
    constexpr size_t kProbeReplySize = kShortReplyHeadSize + PackedSize(1) + 1;
    if (msg == nullptr || length != kProbeReplySize || !HasEnvelope(msg, length))
        return -1;
    if (msg[4] < 0x70 || msg[4] > 0x77)
        return -1;
    // Start bit 8, carried in byte 6, is left out, so the result lies in 0-255.
    return (msg[4] & 0x07) << 5 | (msg[5] >> 2 & 0x1F);
}

} // namespace tarn::sysex
