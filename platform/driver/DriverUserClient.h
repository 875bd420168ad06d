#pragma once

// Our own layer in place of the audio driver's user client. It answers
// exactly what CMixerAPI asks of the driver: find the driver's services by
// name or by class, open a connection to one (a non-zero handle) and close
// it, and make scalar, structure or general method calls with numbered
// selectors. It is reached through one process-wide provider, because
// CMixerAPI is constructed without arguments. Linux has no maker driver, so
// the default provider finds no service; tests and the demo install a
// provider backed by the simulated driver.

#include "base/Service.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tarn::driver
{

// Names the driver publishes.
inline constexpr const char* kDriverServiceName = "TarnAudioDriver";
inline constexpr const char* kDeviceClassName = "TarnAudioDevice";

// The driver's user-client selectors.
enum Selector : uint32_t
{
    kSelectorAdapterInfo = 0x00,      // general: -> 512-byte information structure
    kSelectorInterfaceVersion = 0x01, // scalar: -> 1 value (must be 5)
    kSelectorAdapterKind = 0x02,      // scalar: -> 1 value
    kSelectorAdapterIndex = 0x03,     // scalar: -> 1 value (0-7)
    kSelectorReadRegister = 0x04,     // scalar: 48, 51, a, b -> 1 value
    kSelectorWriteRegister = 0x05,    // scalar: 48, 51, a, b, value
    kSelectorProgramPrepare = 0x15,   // general: image length -> control block
    kSelectorProgramStart = 0x16,     // general: PROM, image -> control block; or structure: control block
    kSelectorProgramEnd = 0x17,       // structure: control block
    kSelectorMidiStart = 0x18,        // scalar
    kSelectorMidiStop = 0x19,         // scalar
    kSelectorMidiRead = 0x1a,         // structure: -> MIDI block
    kSelectorMidiWrite = 0x1b,        // structure: MIDI block
};

// The two fixed values that come first in every register read and write.
inline constexpr uint64_t kRegisterKey0 = 48;
inline constexpr uint64_t kRegisterKey1 = 51;

inline constexpr uint32_t kExpectedInterfaceVersion = 5;
inline constexpr size_t kAdapterInfoSize = 512;
inline constexpr size_t kControlBlockSize = 29;
inline constexpr size_t kMidiDataSize = 2048;
inline constexpr size_t kMidiBlockSize = 4 + kMidiDataSize;

// A MIDI block of the tunnel selectors: length in host byte order, then data.
struct MidiBlock
{
    uint32_t length = 0;
    uint8_t data[kMidiDataSize] = {};
};
static_assert(sizeof(MidiBlock) == kMidiBlockSize, "the driver expects 2052-byte MIDI blocks");

enum class MatchBy
{
    Name,  // the service's name
    Class, // the service's class
};

enum class CallKind
{
    Scalar,    // scalar inputs and outputs only
    Structure, // one structure in, one structure out
    General,   // scalars and structures both ways
};

// Arguments of one method call. The out counts hold the capacity on entry
// and what the driver delivered on return.
struct CallArgs
{
    const uint64_t* scalarsIn = nullptr;
    uint32_t scalarsInCount = 0;
    const void* structIn = nullptr;
    size_t structInSize = 0;
    uint64_t* scalarsOut = nullptr;
    uint32_t* scalarsOutCount = nullptr;
    void* structOut = nullptr;
    size_t* structOutSize = nullptr;
};

using ServiceId = uint32_t;
using Handle = uint32_t; // 0 = no connection

class DriverUserClient
{
public:
    virtual ~DriverUserClient() = default;

    // The matching services, in the driver's order.
    virtual std::vector<ServiceId> MatchServices(MatchBy by, const char* value) = 0;
    // Opens a user-client connection; 0 when the service cannot be opened.
    virtual Handle OpenService(ServiceId service) = 0;
    virtual void CloseConnection(Handle handle) = 0;
    // One method call; false when the driver refuses or fails it.
    virtual bool Call(Handle handle, uint32_t selector, CallKind kind, const CallArgs& args) = 0;
    // The image buffer that a programming control block names (bytes 1-8 of
    // the block hold its address), bounded by what the driver mapped for this
    // connection; empty when the block names nothing the driver mapped.
    virtual std::span<uint8_t> MappedBuffer(Handle handle, const uint8_t* controlBlock, size_t blockSize) = 0;
};

// The process-wide provider: the installed one, or one that finds nothing.
tarn::ServiceSlot<DriverUserClient>& userClientSlot();
DriverUserClient& userClient();
// Installs a provider (nullptr restores the default). The caller keeps ownership.
void setUserClient(DriverUserClient* provider);

// Installs a provider for the life of a scope, then restores the previous one.
class ScopedUserClient : public tarn::ScopedService<DriverUserClient>
{
public:
    explicit ScopedUserClient(DriverUserClient& provider)
        : tarn::ScopedService<DriverUserClient>(userClientSlot(), provider) {}
};

} // namespace tarn::driver
