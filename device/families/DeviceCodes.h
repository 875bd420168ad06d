#pragma once

#include <cstdint>

// The adapter kinds and the firmware date word in which the family table is
// written: the bottom of the device layer, below both the table and the
// device identity (device/DeviceIdentity.h), which include it.

// PCI Express adapter kinds as the driver reports them
// (CMixerAPI::GetAdapterKind): a card of its own gives its product code, a
// card in a host host << 8 | card (the Thunderbolt cards of the Cantors and
// the Duma); 0 is no adapter. The kinds that get a row, and those that the
// scan treats specially (the driver MIDI tunnels among them).
enum : uint16_t
{
    ADAPTER_DI_DI = 0x14,
    ADAPTER_TARNTWO_A = 0x20,
    ADAPTER_CANTOR16 = 0x26,
    ADAPTER_CANTOR8 = 0x27,
    ADAPTER_DGX40E = 0x28,
    ADAPTER_DGX40E_SRC = 0x29,
    ADAPTER_DGX40E_50 = 0x30,
    ADAPTER_DUMA = 0x31,
    ADAPTER_M48 = 0x33,
    ADAPTER_M24 = 0x34,
    ADAPTER_CANTORK = 0x60,
    ADAPTER_ROOK = 0x61,
    ADAPTER_CANTOR16_TB = 0x2614,
    ADAPTER_CANTOR8_TB = 0x2714,
    ADAPTER_DUMA_TB = 0x3114,
    ADAPTER_DUMA_TB3 = 0x3116,
    ADAPTER_CANTORK_TB = 0x6014,
    ADAPTER_CANTORK_TB3 = 0x6016,
};

namespace tarn::device
{

// An adapter kind above one byte is a card in a host: the card's code in the
// low byte, the host's above it.
constexpr bool adapterInHost(uint16_t kind) { return kind > 0xFF; }
constexpr uint8_t adapterCard(uint16_t kind) { return static_cast<uint8_t>(kind & 0xFF); }

// Firmware date words a device reports when it holds no date: the 16-bit
// and the 32-bit form.
constexpr uint32_t kDateInvalid16 = 0xFFFF;
constexpr uint32_t kDateInvalid32 = 0xFFFFFFFFu;

// A firmware date word: day in bits 0-4, month in bits 8-11, the year's
// offset from 2000 in bits 12-15 (its bits 0-3) and 5-7 (its bits 4-6).
constexpr uint16_t firmwareDateWord(int year, int month, int day)
{
    return static_cast<uint16_t>(((year & 0xF) << 12) | (((year + 48) * 2) & 0xE0) | ((month << 8) & 0xFFF) |
                                 (day & 0x1F));
}

} // namespace tarn::device
