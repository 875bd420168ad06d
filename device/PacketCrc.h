#pragma once

#include <cstdint>
#include <span>

// The checksum of one 128-byte programming packet, shared by the SysEx and
// Rook procedures and by the simulated devices that check it: CRC-8 with
// polynomial 0x1D, preset 0xFF, no final XOR, each byte fed least
// significant bit first.
inline constexpr size_t kProgrammingPacketBytes = 128;

uint8_t crc8Block(std::span<const uint8_t, kProgrammingPacketBytes> packet);
