#pragma once

#include <cstdint>

// The registers of the adapters of the maker's audio driver that the host
// reads or writes by number, as (a, b) pairs of CMixerAPI::ReadRegister and
// WriteRegister, and the fields it reads from them. One map for the
// application, the simulated driver and cards, and the tests.
namespace tarn::device
{

struct AdapterRegister
{
    uint32_t a;
    uint32_t b;
};

namespace pcie
{

inline constexpr AdapterRegister kDriverVersion{246, 0}; // major, minor, build, letter from bit 24 down
inline constexpr AdapterRegister kDriverDate{247, 0};    // firmware date word
inline constexpr AdapterRegister kSerialNumber{244, 0};  // serial-number word
inline constexpr AdapterRegister kFirmwareRevision{242, 0};
inline constexpr AdapterRegister kFirmwareDate{243, 0};
inline constexpr AdapterRegister kPcbRevision{241, 0};
inline constexpr AdapterRegister kMiStat{218, 0}; // MISTAT: the card's programming status
inline constexpr AdapterRegister kMisCtl{239, 0}; // MISCTL: its programming control

// The firmware revision word: revision high in bits 0-7, low in bits 8-15.
constexpr uint32_t revisionWord(uint8_t high, uint8_t low) { return static_cast<uint32_t>(high | low << 8); }
constexpr uint8_t revisionHigh(uint32_t word) { return static_cast<uint8_t>(word & 0xFF); }
constexpr uint8_t revisionLow(uint32_t word) { return static_cast<uint8_t>((word >> 8) & 0xFF); }

// The driver version word of kDriverVersion: major, minor, build and the
// build's letter (1 = a) from bit 24 down.
struct DriverVersion
{
    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t build = 0;
    uint8_t letter = 0; // 0: none
};
constexpr DriverVersion driverVersionFields(uint32_t word)
{
    return {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 8),
            static_cast<uint8_t>(word)};
}
constexpr uint32_t driverVersionWord(uint8_t major, uint8_t minor, uint8_t build, uint8_t letter)
{
    return uint32_t{major} << 24 | uint32_t{minor} << 16 | uint32_t{build} << 8 | letter;
}

// MISTAT fields.
inline constexpr uint32_t kMiStatError = 1u << 13; // the card failed its programming
inline constexpr uint32_t kMiStatProm2 = 1u << 14; // the PROM select jumper is on PROM2
inline constexpr uint8_t kProgressDone = 7;        // with state 0: the card has finished
constexpr uint8_t miStatState(uint32_t mistat) { return static_cast<uint8_t>((mistat >> 8) & 0x3); }
constexpr uint8_t miStatProgress(uint32_t mistat) { return static_cast<uint8_t>((mistat >> 10) & 0x7); }

// MISCTL: PGM_ABORT stops the card's programming.
inline constexpr uint32_t kMisCtlAbort = 16;

} // namespace pcie

// The Rook's firmware controller: commands and data words go to one command
// register, its parameters and status to registers of block 13.
namespace rook
{

inline constexpr AdapterRegister kCommand{158, 0}; // command code in bits 24-31, data in bits 0-15
inline constexpr uint32_t kBlock = 13;

// Registers of block 13, (13, n).
enum : uint32_t
{
    kPromSelect = 5,  // bit 5 set with bit 4 clear: PROM2
    kDateLow = 7,     // firmware date word, low byte
    kDateHigh = 8,    // and high byte
    kSerialB = 12,    // serial-number field B
    kSerialA = 13,    // field A
    kSerialLow = 14,  // number bits 0-7
    kSerialHigh = 15, // number bits 8-11 (in bits 0-3)
    kLength0 = 48,    // image length, least significant byte first (48-51)
    kPacketCrc = 52,
    kPhase = 56,      // programming phase (the device phase codes; 6 = complete)
    kError = 57,      // programming error (0 = none)
    kProgress = 58,
};

// Command codes of the command register.
enum Command : uint8_t
{
    kStartPacket = 4,
    kSelectProm1 = 6,
    kSelectProm2 = 7, // also the first step of the serial-number write
    kStoreSerial = 10,
    kAbort = 11,
    kUnlock = 12,
    kEnd = 14,        // ends the serial-number write, and closes a finished job
    kDataWord = 15,   // one 16-bit data word in bits 0-15
};

constexpr uint32_t commandWord(uint8_t code, uint16_t data = 0) { return (uint32_t{code} << 24) | data; }
constexpr uint8_t commandCode(uint32_t word) { return static_cast<uint8_t>(word >> 24); }

// The PROM select register names PROM2.
constexpr bool selectsProm2(uint32_t select) { return (select & 0x20) != 0 && (select & 0x10) == 0; }

// The Rook's model id, the top byte of its serial-number word.
inline constexpr uint8_t kModelId = 0x61;

} // namespace rook

} // namespace tarn::device
