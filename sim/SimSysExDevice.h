#pragma once

// A simulated MIDI-attached device of the maker: a register file that speaks
// the SysEx register protocol. It is transport-neutral: whatever carries the
// bytes (the driver's MIDI tunnel, a simulated MIDI port, a Weft peer) hands
// it what the host sent with Receive and takes its answers with TakeOutput.
// Faults can be injected to test the host's receive path.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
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

    std::vector<Received> received() const;
    // The read requests received, as (start, end) pairs.
    std::vector<std::pair<uint16_t, uint16_t>> readRequests() const;
    size_t commandCount(uint8_t code) const;
    void clearReceived();

protected:
    // Extension points for the programming model: a fixed command with a good
    // guard, and a program data packet. The base records them and does nothing.
    virtual void OnFixedCommand(uint8_t code) { (void)code; }
    virtual void OnProgramPacket(const uint8_t* message, size_t length)
    {
        (void)message;
        (void)length;
    }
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

    Faults m_Faults;
    std::vector<SelfUpdateStep> m_SelfUpdate;
    size_t m_nSelfUpdateNext = 0;
    uint32_t m_nSelfUpdateStart = 0;
    std::vector<uint8_t> m_Incoming;
    bool m_bInMessage = false;
    std::deque<Chunk> m_Output;
    std::vector<Received> m_Received;
};

} // namespace tarn::sim
