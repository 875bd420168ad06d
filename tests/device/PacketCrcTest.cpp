#include "device/PacketCrc.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

namespace
{

// The checksum as its definition reads, one bit at a time: feedback is the
// register's top bit XOR the data bit, data bits taken least significant first.
uint8_t bitByBit(const std::array<uint8_t, 128>& data)
{
    uint8_t reg = 0xFF;
    for (const uint8_t byte : data)
        for (int i = 0; i < 8; ++i)
        {
            const int feedback = ((reg >> 7) ^ (byte >> i)) & 1;
            reg = static_cast<uint8_t>(reg << 1);
            if (feedback)
                reg ^= 0x1D;
        }
    return reg;
}

TEST(PacketCrc, KnownBlocks)
{
    std::array<uint8_t, 128> zeros{};
    std::array<uint8_t, 128> ones{};
    ones.fill(0xFF);
    EXPECT_EQ(crc8Block(zeros), 0x4B);
    EXPECT_EQ(crc8Block(ones), 0xF0);
}

TEST(PacketCrc, MatchesTheBitByBitDefinition)
{
    std::mt19937 random(12345);
    for (int round = 0; round < 200; ++round)
    {
        std::array<uint8_t, 128> data{};
        for (auto& b : data)
            b = static_cast<uint8_t>(random());
        ASSERT_EQ(crc8Block(data), bitByBit(data)) << "round " << round;
    }
    std::array<uint8_t, 128> single{};
    single[127] = 0x01;
    EXPECT_EQ(crc8Block(single), bitByBit(single));
}

} // namespace
