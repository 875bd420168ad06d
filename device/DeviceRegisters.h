#pragma once

#include "device/DeviceIdentity.h"

#include <cstdint>

// Registers of the maker's MIDI-attached devices that the host reads or
// writes by number, and the values it looks for in them.

enum : uint16_t
{
    REG_DEVICE_ID = 1,         // family code
    REG_DUMA_PROM_SELECT = 4,  // a Duma's PROM select bits (dumaSelectsProm2)
    REG_PORT_SELECT = 5,       // bit 4 selects the alternate port for programming; a
                               // Cantor(k)'s PROM select bits (cantorKSelectsProm2)
    REG_CANTORK_MARK = 6,      // 96 marks a Cantor(k) reporting id 38 or 39
    REG_DATE_LO = 7,           // firmware date word, low byte
    REG_DATE_HI = 8,           // and high byte
    REG_PGM_STATUS = 9,        // programming status flags
    REG_FIRMWARE_LO = 10,      // firmware word low byte: bits 0-5 revision high, 6-7 revision low
    REG_FIRMWARE_HI = 11,      // firmware word high byte: bits 0-3 revision low, 4-7 PCB revision
    REG_SERIAL_B = 12,         // serial number: field B (0 or 255: none programmed)
    REG_SERIAL_A = 13,         // field A
    REG_SERIAL_LOW = 14,       // number bits 0-7
    REG_SERIAL_HIGH = 15,      // number bits 8-11 (in bits 0-3)
    REG_HOST_CARD = 16,        // host card code
    REG_CARD_REVISION_HIGH = 17, // that expansion card's firmware revision high
    REG_CARD_PCB = 18,           // and its PCB revision
    REG_CARD_REVISION_LOW = 20,  // its revision low (Duma and Cantor(k))
    REG_CANTORK_MODULE = 25,     // a Cantor(k)'s module 4: MODULE_DE_VAR when fitted
    REG_DUMA_LINK = 27,        // written 0 when a Duma is opened and closed
    REG_DI_RUZEZ_SERIAL_B = 28,    // the DI-RUZEZ card's own serial number: field B,
    REG_DI_RUZEZ_SERIAL_A = 29,    // field A,
    REG_DI_RUZEZ_SERIAL_LOW = 30,  // number bits 0-7
    REG_DI_RUZEZ_SERIAL_HIGH = 31, // and number bits 8-11
    REG_CANTOR_EXTRA = 32,     // read alone at the end of a 40-step refresh cycle while 0xFF
    REG_CANTORK_LINK = 34,     // written 0 when a Cantor(k) is opened and closed
    REG_IMAGE_LENGTH0 = 48,    // image length, least significant byte first (48-51)
    REG_PACKET_CRC = 52,
    REG_MODE = 53,
    REG_PGM_PHASE = 56,        // device-side programming phase
    REG_PGM_ERROR = 57,
    REG_PGM_PROGRESS = 58,
    REG_PORT_PROBE_BASE = 64,  // 64 + k: the port probe
    REG_DE_VAR_REVISION_HIGH = 791, // a Cantor(k)'s DE-VAR module's firmware revision high
};

namespace tarn::device
{

// The firmware word of registers 10 and 11.
constexpr uint16_t firmwareWord(uint8_t revisionHigh, uint8_t revisionLow, uint8_t pcbRevision)
{
    return static_cast<uint16_t>((revisionHigh & 0x3F) | (revisionLow & 0x3F) << 6 | (pcbRevision & 0x0F) << 12);
}
constexpr uint8_t firmwareRevisionHigh(uint32_t word) { return static_cast<uint8_t>(word & 0x3F); }
constexpr uint8_t firmwareRevisionLow(uint32_t word) { return static_cast<uint8_t>((word >> 6) & 0x3F); }
constexpr uint8_t firmwarePcbRevision(uint16_t word) { return static_cast<uint8_t>(word >> 12); }

// Which PROM a device runs from, by its PROM select bits.
constexpr bool dumaSelectsProm2(uint8_t select) { return (select & 0x01) == 0 || (select & 0x02) != 0; }
constexpr bool cantorKSelectsProm2(uint8_t select) { return (select & 0x20) != 0 || (select & 0x10) == 0; }

} // namespace tarn::device

// Family codes (register 1, and the effective family) are those of
// device/DeviceIdentity.h.

// Host card codes (register 16); the expansion cards' codes are their
// family codes.
enum : uint8_t
{
    HOST_CARD_RO_ZORI_ALIAS = 23, // counts as FAMILY_RO_ZORI
    HOST_CARD_VEDER = 50,
};

// Register 25 of a Cantor(k) when a DE-VAR module is fitted.
enum : uint8_t
{
    MODULE_DE_VAR = 2,
};

// Programming status flags (low six bits of register 9).
enum : uint8_t
{
    REG_PGMSTAT_BUSY = 0x01,
    REG_PGMSTAT_PGMERR = 0x02,
    REG_PGMSTAT_TXERR = 0x04,
    REG_PGMSTAT_VERIFYREADY = 0x08,
    REG_PGMSTAT_FLAGS = 0x3F,
    // Bit 7, outside the flags: a Cantor runs from its second bank (and programs the first).
    REG_PGMSTAT_CANTOR_BANK = 0x80,
};

// Link states of a CMidiDevice.
enum : uint8_t
{
    LINK_IDLE = 0,               // keep-alive for a Duma or Cantor(k) on a VE-DER host
    LINK_REFRESH = 1,            // refreshing the image
    LINK_TRANSFER = 2,           // programming transfer: no polling, waits return at once
    LINK_VERIFY = 3,             // replies from the verify base on go to the read-back buffer
    LINK_DEVICE_PROGRAMMING = 4, // registers 56-58 polled
    LINK_ABORTED = 5,            // identity registers polled
};
