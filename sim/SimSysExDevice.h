#pragma once

// A simulated MIDI-attached device of the maker: a register file that speaks
// the SysEx register protocol. It is transport-neutral: whatever carries the
// bytes (the driver's MIDI tunnel, a simulated MIDI port, a Weft peer) hands
// it what the host sent with Receive and takes its answers with TakeOutput.
// Faults can be injected to test the host's receive path.

#include "base/Clock.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace tarn::sim
{

class SimSysExDevice
{
public:
    static constexpr size_t kRegisterCount = 8192;

    // A device family and its identity registers.
    struct Profile
    {
        uint8_t deviceId = 38;      // register 1
        uint8_t cantorKMark = 0;    // register 6 (96 for a Cantor(k) reporting 38 or 39)
        uint8_t revisionHigh = 1;   // firmware word bits 0-5
        uint8_t revisionLow = 0;    // firmware word bits 6-11
        uint8_t pcbRevision = 1;    // firmware word bits 12-15
        uint8_t hostCard = 0;       // register 16 (50 = VE-DER)
        uint32_t serial = 0;        // registers 2-5, least significant byte first
    };

    static Profile Cantor16(uint8_t hostCard = 0, uint8_t revisionHigh = 17);
    static Profile Cantor8(uint8_t hostCard = 0, uint8_t revisionHigh = 17);
    static Profile Duma(uint8_t hostCard = 0, uint8_t revisionHigh = 6, uint8_t pcbRevision = 4);
    // A Cantor(k) that reports 96 in register 1.
    static Profile CantorK(uint8_t hostCard = 0, uint8_t revisionHigh = 2);
    // A Cantor(k) that reports a Cantor id (38 or 39) with 96 in register 6.
    static Profile CantorKAsCantor(uint8_t deviceId = 38, uint8_t hostCard = 0);

    // Faults applied to the replies. A count says how many of the next
    // replies it affects (-1: all of them).
    struct Faults
    {
        int silentReplies = 0;          // no reply at all
        int wrongStartReplies = 0;      // the reply names another start address
        uint16_t wrongStartOffset = 1;
        int truncatedReplies = 0;       // the last bytes (the F7 among them) are cut
        size_t truncateBy = 3;
        int corruptedReplies = 0;       // one byte is XORed
        size_t corruptOffset = 4;       // from the F0
        uint8_t corruptXor = 0x08;
        int garbageReplies = 0;         // bytes sent before the reply
        std::vector<uint8_t> garbage{0x7E, 0x12, 0x00};
        size_t splitChunk = 0;          // TakeOutput hands at most this many bytes per call (0: no limit)
        uint32_t replyDelayMs = 0;      // replies become readable this long after the request (injectable clock)
    };

    // What the device received, one entry per message.
    struct Received
    {
        int type = -1;              // message type; -1 for a message without the maker's envelope
        bool valid = false;         // the message parsed as its type (for fixed commands: the guard matched)
        uint16_t start = 0;         // read request
        uint16_t count = 0;
        bool longForm = false;
        uint16_t address = 0;       // register write
        uint8_t value = 0;
        uint8_t command = 0;        // fixed command code
        std::vector<uint8_t> bytes; // the whole message
    };

    SimSysExDevice();
    explicit SimSysExDevice(const Profile& profile);
    virtual ~SimSysExDevice() = default;

    // The clock its delays and its own update run on: the process's as it
    // stood when the device was made, until given another (before use).
    void SetClock(tarn::Clock& clock);

    void ApplyProfile(const Profile& profile);
    void SetRegister(uint16_t address, uint8_t value);
    uint8_t GetRegister(uint16_t address) const;
    void SetRegisters(uint16_t start, const std::vector<uint8_t>& values);

    Faults& faults() { return m_Faults; }
    void SetFaults(const Faults& f);

    // Bytes from the host (any split); complete messages are handled at once.
    void Receive(const uint8_t* bytes, size_t length);
    // Bytes to the host that are due, at most capacity (and the split chunk).
    size_t TakeOutput(uint8_t* dest, size_t capacity);
    // Bytes queued for the host (due or not).
    size_t PendingOutput() const;
    // Queues raw bytes to the host, as if the device had sent them.
    void Inject(const std::vector<uint8_t>& bytes, uint32_t delayMs = 0);
    // Called whenever bytes are queued for the host (under the device's
    // lock: it must take no lock of its caller's). Set once, before use.
    void SetOutputListener(std::function<void()> listener);

    // A device that finishes an update on its own: after the hand-over its
    // phase, error and progress registers (56, 57, 58) take each step's
    // values once the step's time has passed on the clock. A script that
    // never reaches phase 6 plays a device that stalls; a non-zero error
    // plays one that fails.
    struct SelfUpdateStep
    {
        uint32_t afterMs = 0; // since the hand-over
        uint8_t phase = 0;
        uint8_t error = 0;
        uint8_t progress = 0;
    };
    // Starts the script now (the hand-over).
    void BeginSelfUpdate(std::vector<SelfUpdateStep> steps);

    // ---- Programming ----------------------------------------------------
    // The device's side of the SysEx programming procedure: two PROM banks
    // (bank 0 = PROM1), the fixed commands with their guard values, data
    // packets checked and stored, register-9 status replies (bit 7, the bank
    // a Cantor runs from, kept), the read-back of 128 bytes per verify
    // request from register 128 on, and, after a job without an erase, the
    // device's own finish through registers 56-58 once the host polls them.
    static constexpr size_t kPromSize = 512 * 1024;

    // Faults of the programming model. Packet and verify indexes count from
    // the start of a job (its SELECT, ERASE or first packet); -1 is off.
    struct ProgrammingFaults
    {
        int silentErases = 0;          // the next n erases get no status reply (-1: all)
        uint32_t eraseMs = 0;          // the erase's status reply comes this long after the command
        uint32_t packetMs = 0;         // each packet's status reply comes this long after the packet
        int silentPacketAt = -1;       // this packet is taken but never answered
        int statusPacketAt = -1;       // this packet is refused with packetStatus
        uint8_t packetStatus = 0x02;   // REG_PGMSTAT_PGMERR
        int corruptPacketAt = -1;      // one data bit of this packet flips on the way
        int stallAfterPackets = -1;    // after this many packets nothing more is answered (until ABORT)
        int verifyMismatchAt = -1;     // this read-back packet has one byte changed
        size_t verifyMismatchByte = 17; // the byte of the packet that is changed (0-127)
        int shortReadBackAt = -1;      // this read-back packet carries only its first 64 bytes
        int silentVerifyAt = -1;       // this verify request is never answered
        int verifyErrorAt = -1;        // this verify request is answered with register 9 = PGMERR
        bool wrongBank = false;        // packets land in the bank that was not selected
        // The finish after a hand-over (a script that never reaches phase 6
        // plays a device that stalls; a non-zero error one that fails).
        std::vector<SelfUpdateStep> finish{{0, 1, 0, 0}, {50, 2, 0, 0}, {150, 4, 0, 40}, {300, 5, 0, 80},
                                           {400, 6, 0, 100}};
    };
    ProgrammingFaults& programmingFaults() { return m_Pgm; }

    // The first length bytes of a bank (0 or 1).
    std::vector<uint8_t> Prom(int bank, size_t length) const;
    // Fills a bank, as an older firmware would have left it.
    void FillProm(int bank, uint8_t value);
    // Packets stored, CRC failures seen and aborts taken since construction.
    size_t packetsStored() const;
    size_t crcFailures() const;
    size_t aborts() const;
    // The bank named by the last END command (-1: none yet).
    int endedBank() const;
    // Whether a job is open (selected, erased or written, not ended, aborted or handed over).
    bool inProgrammingJob() const;

    std::vector<Received> received() const;
    // The read requests received, as (start, end) pairs.
    std::vector<std::pair<uint16_t, uint16_t>> readRequests() const;
    size_t commandCount(uint8_t code) const;
    // The register writes received, as (address, value), in order: kept
    // even when received messages are not (they are few), up to a bound.
    std::vector<std::pair<uint16_t, uint8_t>> registerWrites() const;
    static constexpr size_t kMaxRegisterWritesKept = 4096;
    void clearReceived();
    // Whether received messages are kept for received() (they are unless
    // turned off): a long run, as the demo's, would keep every packet.
    void keepReceived(bool keep)
    {
        std::lock_guard<std::recursive_mutex> g(m_Lock);
        m_bKeepReceived = keep;
    }

protected:
    // Extension points for the programming model: a fixed command with a good
    // guard, and a program data packet. The base records them and does nothing.
    virtual void OnFixedCommand(uint8_t code);
    virtual void OnProgramPacket(const uint8_t* message, size_t length);
    // A register write from the host; the base stores the value.
    virtual void OnRegisterWrite(uint16_t address, uint8_t value);
    // Sends a reply for registers start..start+count-1 (with the faults).
    void SendReply(uint16_t start, size_t count, bool longHead);

    mutable std::recursive_mutex m_Lock;
    uint8_t m_Registers[kRegisterCount] = {};

private:
    struct Chunk
    {
        uint32_t due;
        std::vector<uint8_t> bytes;
    };

    void HandleMessage(const std::vector<uint8_t>& message);
    static bool Take(int& counter);

    void AdvanceSelfUpdate();

    // Programming model (SimProgramming.cpp).
    void StartJob();
    uint8_t TargetBanks() const;
    void SendStatus(uint8_t status, uint32_t delayMs = 0);
    void OnReadRequest(uint16_t start, size_t count);
    template <typename T>
    T Locked(const T& field) const;
    // A bank, made (blank, 0xFF) on first use: most simulated devices are never programmed.
    std::vector<uint8_t>& Bank(int bank) const;

    tarn::Clock* m_Clock = &tarn::clock();
    ProgrammingFaults m_Pgm;
    mutable std::vector<uint8_t> m_Prom[2];
    bool m_bInJob = false;
    bool m_bErased = false;
    bool m_bUnlocked = false;
    bool m_bPacketArmed = false;
    bool m_bStalled = false;
    bool m_bHandOverPending = false;
    uint8_t m_nSelected = 0; // bit 0: PROM1, bit 1: PROM2
    size_t m_nWritePos = 0;
    size_t m_nVerifyPos = 0;
    int m_nPacketIndex = 0;
    int m_nVerifyIndex = 0;
    size_t m_nPacketsStored = 0;
    size_t m_nCrcFailures = 0;
    size_t m_nAborts = 0;
    int m_nEndedBank = -1;

    Faults m_Faults;
    std::vector<SelfUpdateStep> m_SelfUpdate;
    size_t m_nSelfUpdateNext = 0;
    uint32_t m_nSelfUpdateStart = 0;
    std::vector<uint8_t> m_Incoming;
    bool m_bInMessage = false;
    std::deque<Chunk> m_Output;
    std::function<void()> m_OutputListener;
    std::vector<Received> m_Received;
    bool m_bKeepReceived = true;
    std::vector<std::pair<uint16_t, uint8_t>> m_RegisterWrites;
};

} // namespace tarn::sim
