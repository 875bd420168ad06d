#pragma once

// A simulated Rook firmware controller behind the simulated driver. It
// takes the commands of its command register (158, 0) and the parameters of
// block 13 as the card does:
// - the serial number: fields written to (13, 12..15), stored by the
//   commands 7, 12, 10 (phase 6 once stored), kept by command 14;
// - programming: length (13, 48..51), PROM selection 6/7, then per packet
//   command 12, command 4, its CRC in (13, 52) and 64 data words (command
//   15); each packet's CRC is checked on arrival; after the last packet the
//   card programs its PROMs on its own along a timeline of phase, progress
//   and error in (13, 56..58); command 11 aborts.
// Faults can be injected per command and per step.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace tarn::sim
{

class SimRook
{
public:
    static constexpr size_t kPromBytes = 256 * 1024;

    struct Step
    {
        uint32_t atMs;
        uint8_t phase;
        uint8_t progress;
        uint8_t error = 0;
    };

    struct Command
    {
        uint8_t code;
        uint16_t data;
        bool ok;
    };

    SimRook();

    // From the driver. Write: false when the card fails the write; Read:
    // false when the register is none of the card's.
    bool Write(uint32_t a, uint32_t b, uint32_t value, uint32_t now);
    bool Read(uint32_t a, uint32_t b, uint32_t now, uint32_t& value);

    // The serial number the card holds (0xFFFFFFFF: none), and the one its
    // registers show.
    void SetSerialNumber(uint32_t word);
    uint32_t StoredSerialNumber() const { return storedSerial; }

    // Faults.
    void FailCommand(uint8_t code, int times = 1);
    bool ignoreSerialWrites = false;   // the serial registers do not take the fields
    bool serialStoreNeverEnds = false; // the store never reaches phase 6
    uint8_t serialStoreError = 0;      // the store ends with this error
    std::optional<size_t> corruptWord; // data word (index over the whole run) that arrives altered

    std::vector<Step> serialTimeline;  // after command 10
    std::vector<Step> programTimeline; // after the last packet; its end programs the PROMs

    // What happened.
    std::vector<Command> commands; // every command written, failed ones included
    std::vector<uint8_t> packetCrcs; // the CRC written for each packet
    std::vector<size_t> badPackets;  // packets whose CRC did not match
    size_t packetsReceived = 0;
    int aborts = 0;
    int protocolErrors = 0;
    std::array<std::vector<uint8_t>, 2> prom; // PROM1, PROM2

    std::vector<uint8_t> CommandCodes() const;
    // The PROM holds the image, erased behind it.
    bool PromHolds(size_t which, std::span<const uint8_t> image) const;

    // Phase, error and progress as (13, 56..58) show them now.
    uint8_t phase = 0, error = 0, progress = 0;

private:
    enum class Mode
    {
        Idle,
        SerialStore,
        Downloading,
        Programming,
    };

    void Execute(uint8_t code, uint16_t data, uint32_t now);
    void Advance(uint32_t now);
    void FinishProgramming();
    void DataWord(uint16_t word, uint32_t now);

    Mode mode = Mode::Idle;
    uint32_t modeStart = 0;
    size_t step = 0;

    std::array<uint8_t, 4> serialRegs{}; // B, A, number bits 0-7, number bits 8-11
    std::array<uint8_t, 4> lengthRegs{};
    uint32_t storedSerial = 0xFFFFFFFFu;
    uint8_t crcReg = 0;
    uint8_t promMask = 0;
    bool unlocked = false;
    bool inPacket = false;
    std::vector<uint8_t> packet;
    std::vector<uint8_t> transfer;
    size_t expectedPackets = 0;
    size_t wordsReceived = 0;
    std::map<uint8_t, int> failures;
};

} // namespace tarn::sim
