#include "device/PacketCrc.h"

#include <array>

namespace
{

// Feeding a byte LSB-first into an MSB-shifting register is the usual
// MSB-first CRC of the bit-reversed byte; a table over the reversed byte
// keeps the per-packet cost at one lookup per byte.
constexpr uint8_t reverseBits(uint8_t b)
{
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        r = static_cast<uint8_t>((r << 1) | ((b >> i) & 1));
    return r;
}

constexpr std::array<uint8_t, 256> makeTable()
{
    std::array<uint8_t, 256> table{};
    for (int byte = 0; byte < 256; ++byte)
    {
        auto reg = static_cast<uint8_t>(byte);
        for (int bit = 0; bit < 8; ++bit)
            reg = static_cast<uint8_t>((reg & 0x80) ? (reg << 1) ^ 0x1D : reg << 1);
        table[byte] = reg;
    }
    return table;
}

constexpr auto kTable = makeTable();

} // namespace

uint8_t crc8Block(std::span<const uint8_t, kProgrammingPacketBytes> packet)
{
    uint8_t reg = 0xFF;
    for (const uint8_t b : packet)
        reg = kTable[static_cast<uint8_t>(reg ^ reverseBits(b))];
    return reg;
}
