#pragma once

// The simulated audio driver behind the driver user-client layer: up to 8
// adapters, each with a kind, an interface version, an adapter index, a
// register map addressed by (a, b), the 512-byte information structure, a
// MIDI tunnel wired to a simulated SysEx device and the programming
// selectors. It checks the shape of every call as the real driver does and
// fails a malformed one; failures can be injected per adapter and selector.
//
// Install it with tarn::driver::ScopedUserClient (or setUserClient) so that
// every CMixerAPI of the process talks to it.

#include "base/Clock.h"
#include "platform/driver/DriverUserClient.h"
#include "sim/SimPcieCard.h"
#include "sim/SimRook.h"
#include "sim/SimSysExDevice.h"

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tarn::sim
{

class SimDriver : public tarn::driver::DriverUserClient
{
public:
    static constexpr size_t kMaxAdapters = 8;
    using RegisterKey = std::pair<uint32_t, uint32_t>;

    struct Adapter
    {
        // How the service is found; an empty text is not matched.
        std::string serviceName = tarn::driver::kDriverServiceName;
        std::string className = tarn::driver::kDeviceClassName;
        uint16_t kind = 0;
        uint32_t interfaceVersion = tarn::driver::kExpectedInterfaceVersion;
        uint32_t adapterIndex = 0;                 // selector 3
        std::array<uint8_t, tarn::driver::kAdapterInfoSize> info{};
        std::map<RegisterKey, uint32_t> registers; // selectors 4 and 5; unset registers read 0
        std::set<RegisterKey> failingReads;        // reads of these fail
        bool openFails = false;
        std::map<uint32_t, int> failures;          // selector -> calls still to fail (-1: all)
        size_t structOutShortfall = 0;             // structure replies deliver this many bytes too few

        // MIDI tunnel.
        std::shared_ptr<SimSysExDevice> midiDevice;
        size_t midiReadLimit = tarn::driver::kMidiDataSize; // bytes per 0x1a read
        uint32_t reportedMidiLength = 0; // non-zero: 0x1a reports this length (a faulty driver)
        bool midiStarted = false;
        std::vector<uint8_t> lastMidiWriteBlock; // the whole 2052-byte block of the last 0x1b

        // Programming.
        std::vector<uint8_t> mappedImage;     // the image buffer of 0x15
        std::vector<uint8_t> programmedImage; // what 0x16 handed over (either variant)
        uint32_t promSelection = 0;
        int programStarts = 0;
        int programEnds = 0;
        // A faulty 0x15: its block names no buffer, or one a byte short of the length.
        enum class BufferFault { none, nullAddress, tooShort };
        BufferFault prepareFault = BufferFault::none;
        // The card behind a PCI Express adapter: takes the 0x16 hand-over,
        // answers MISTAT (218, 0) once it has one, and MISCTL (239, 0).
        std::shared_ptr<SimPcieCard> card;
        // The Rook's firmware controller: (158, 0) and block 13.
        std::shared_ptr<SimRook> rook;

        std::vector<std::pair<RegisterKey, uint32_t>> registerWrites;
    };

    struct CallRecord
    {
        tarn::driver::Handle handle = 0;
        int adapter = -1; // position in the adapter list; -1 for an unknown handle
        uint32_t selector = 0;
        tarn::driver::CallKind kind = tarn::driver::CallKind::Scalar;
        std::vector<uint64_t> scalarsIn;
        size_t structInSize = 0;
        bool ok = false;
        bool malformed = false; // the call's shape was wrong for its selector
        uint32_t atMs = 0;      // the injectable clock when the call came
    };

    // Its calls, cards and Rooks keep time on clock; a device attached to a
    // MIDI tunnel answers on it too.
    explicit SimDriver(tarn::Clock& clock) : m_Clock(&clock) {}
    // On the process's clock, as installed when the driver is made.
    SimDriver() = default;

    // Adds an adapter (at most 8) whose selector 3 reports its position.
    Adapter& AddAdapter(uint16_t kind);
    Adapter& adapter(size_t position);
    size_t adapterCount() const;
    // Connects a simulated SysEx device to an adapter's MIDI tunnel and returns it.
    SimSysExDevice& AttachMidiDevice(size_t position, std::shared_ptr<SimSysExDevice> device);
    void FailSelector(size_t position, uint32_t selector, int times = -1);

    size_t OpenHandleCount() const;
    std::vector<CallRecord> calls() const;
    size_t CallCount(uint32_t selector) const;
    size_t CallCount(size_t position, uint32_t selector) const;
    size_t MalformedCallCount() const;
    void ClearCalls();
    // Whether calls are recorded (they are unless turned off): a long run,
    // as the demo's, would keep every call of every programming job.
    void KeepCallRecords(bool keep)
    {
        std::lock_guard<std::recursive_mutex> g(m_Lock);
        m_bKeepCalls = keep;
    }

    std::vector<tarn::driver::ServiceId> MatchServices(tarn::driver::MatchBy by, const char* value) override;
    tarn::driver::Handle OpenService(tarn::driver::ServiceId service) override;
    void CloseConnection(tarn::driver::Handle handle) override;
    bool Call(tarn::driver::Handle handle, uint32_t selector, tarn::driver::CallKind kind,
              const tarn::driver::CallArgs& args) override;
    std::span<uint8_t> MappedBuffer(tarn::driver::Handle handle, const uint8_t* controlBlock,
                                    size_t blockSize) override;

private:
    bool Dispatch(Adapter& a, uint32_t selector, tarn::driver::CallKind kind, const tarn::driver::CallArgs& args,
                  bool& malformed);
    static bool TakeFailure(Adapter& a, uint32_t selector);

    tarn::Clock* const m_Clock = &tarn::clock();
    mutable std::recursive_mutex m_Lock;
    std::vector<std::unique_ptr<Adapter>> m_Adapters;
    std::map<tarn::driver::Handle, size_t> m_Open;
    tarn::driver::Handle m_nNextHandle = 0x1000;
    std::vector<CallRecord> m_Calls;
    bool m_bKeepCalls = true;
};

} // namespace tarn::sim
