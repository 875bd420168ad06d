#pragma once

#include "device/DeviceIdentity.h"

#include <cstdint>

// Registers of the maker's MIDI-attached devices that the host reads or
// writes by number, and the values it looks for in them.

enum : uint16_t
{
    REG_DEVICE_ID = 1,         // family code
    REG_PORT_SELECT = 5,       // bit 4 selects the alternate port for programming
    REG_CANTORK_MARK = 6,      // 96 marks a Cantor(k) reporting id 38 or 39
    REG_PGM_STATUS = 9,        // programming status flags
    REG_FIRMWARE_LO = 10,      // firmware word low byte: bits 0-5 revision high, 6-7 revision low
    REG_FIRMWARE_HI = 11,      // firmware word high byte: bits 0-3 revision low, 4-7 PCB revision
    REG_HOST_CARD = 16,        // host card code
    REG_DUMA_LINK = 27,        // written 0 when a Duma is opened and closed
    REG_CANTOR_EXTRA = 32,     // read alone at the end of a 40-step refresh cycle while 0xFF
    REG_CANTORK_LINK = 34,     // written 0 when a Cantor(k) is opened and closed
    REG_IMAGE_LENGTH0 = 48,    // image length, least significant byte first (48-51)
    REG_PACKET_CRC = 52,
    REG_MODE = 53,
    REG_PGM_PHASE = 56,        // device-side programming phase
    REG_PGM_ERROR = 57,
    REG_PGM_PROGRESS = 58,
    REG_PORT_PROBE_BASE = 64,  // 64 + k: the port probe
};

// Family codes (register 1, and the effective family) are those of
// device/DeviceIdentity.h.

// Host card codes (register 16).
enum : uint8_t
{
    HOST_CARD_VEDER = 50,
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
