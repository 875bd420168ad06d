/*
 * Wraps the driver's user client for up to kMaxAdapters adapters and holds one connection handle
 * per adapter slot, where the slot is the adapter index the driver reports. Open closes everything
 * and runs a matching pass by driver service name, then a second pass by device class when the
 * first keeps no adapter. A pass keeps a service only if its interface version matches, its index
 * is new and in range, and its adapter info can be read. Every other call turns the slot into its
 * handle and makes one driver call with a selector, failing when the slot has no handle. It also
 * caches each adapter's kind and keeps the MIDI started flags that CMidiHal reads and sets.
 */
#include "device/MixerAPI.h"

#include "device/DeviceIdentity.h"

#include "base/Log.h"

#include <cstring>

using namespace tarn::driver;

namespace
{

// Set when a pass by driver name opened nothing; the next passes then match
// by device class. Every construction of a CMixerAPI clears it.
bool secondPassFlag = false;


} // namespace

// The flag is file-wide and shared by every instance; clearing it here makes a new object start
// with the by-name pass.
CMixerAPI::CMixerAPI(DriverUserClient& driver) : m_Driver(driver) { secondPassFlag = false; }

CMixerAPI::CMixerAPI() : CMixerAPI(userClient()) {}

CMixerAPI::~CMixerAPI() { Close(); }

// True when a by-name pass has opened nothing since the last construction.
bool CMixerAPI::SecondPassFlag() { return secondPassFlag; }

void CMixerAPI::CloseHandle(Handle handle)
{
    // Zero is the empty handle and is never passed to the driver.
    if (handle != 0)
        m_Driver.CloseConnection(handle);
}

void CMixerAPI::Close()
{
    for (auto& h : m_hConnection)
    {
        CloseHandle(h);
        // Zeroed so that a repeated Close, such as the destructor's after Open, closes no handle
        // twice.
        h = 0;
    }
}

uint16_t CMixerAPI::Open()
{
    // The scan opens the same object on every rescan: start from nothing, so
    // that no connection leaks and a hot-plugged card is read afresh.
    Close();
    std::memset(m_nAdapterKind, 0, sizeof(m_nAdapterKind));
    std::memset(m_bMidiStarted, 0, sizeof(m_bMidiStarted));
    m_nAdapterCount = 0;

    // Returns 0 when a pass kept an adapter and 1 when none did.
    if (OpenPass())
        return 0;
    // With the flag already set, the first pass above already matched by class, so there is
    // nothing left to retry.
    if (secondPassFlag)
    {
        Close();
        return 1;
    }
    secondPassFlag = true;
    // A failed pass leaves no handle open, since each handle is closed unless it was counted, so
    // the second pass starts from empty slots.
    if (OpenPass())
        return 0;
    Close();
    return 1;
}

bool CMixerAPI::OpenPass()
{
    m_nAdapterCount = 0;
    const bool byClass = secondPassFlag;
    // These two flags record which kind of matching the pass used.
    m_bMatchedByDriverName = byClass ? 0 : 1;
    m_bMatchedByDeviceClass = byClass ? 1 : 0;
    DriverUserClient& driver = m_Driver;
    const auto services = byClass ? driver.MatchServices(MatchBy::Class, kDeviceClassName)
                                  : driver.MatchServices(MatchBy::Name, kDriverServiceName);
    for (const ServiceId service : services)
    {
        const Handle handle = driver.OpenService(service);
        if (handle == 0)
            continue;

        uint64_t value = 0;
        uint32_t outCount = 1;
        CallArgs version;
        version.scalarsOut = &value;
        version.scalarsOutCount = &outCount;
        // A service is kept only if it returns exactly one scalar equal to
        // kExpectedInterfaceVersion.
        if (!driver.Call(handle, kSelectorInterfaceVersion, CallKind::Scalar, version) || outCount != 1 ||
            value != kExpectedInterfaceVersion)
        {
            CloseHandle(handle);
            continue;
        }

        value = 0;
        outCount = 1;
        // A copy of the version arguments, which still point at value and outCount; both are reset
        // above for this call.
        CallArgs index = version;
        if (!driver.Call(handle, kSelectorAdapterIndex, CallKind::Scalar, index) || outCount != 1)
        {
            tarn::log("CMixerAPI::Open: adapter index unavailable, adapter skipped");
            CloseHandle(handle);
            continue;
        }
        if (value >= kMaxAdapters)
        {
            tarn::log("{}", tarn::format("CMixerAPI::Open: adapter index %llu out of range, adapter skipped",
                                   static_cast<unsigned long long>(value)));
            CloseHandle(handle);
            continue;
        }
        const auto slot = static_cast<uint16_t>(value);
        // The driver's index is the slot; a second service claiming a taken slot is closed and
        // skipped.
        if (m_hConnection[slot] != 0)
        {
            tarn::log("{}", tarn::format("CMixerAPI::Open: adapter index %u reported twice, adapter skipped", slot));
            CloseHandle(handle);
            continue;
        }
        // Stored before GetAdapterInfo, which finds the handle through the slot.
        m_hConnection[slot] = handle;

        uint8_t info[kAdapterInfoSize];
        if (!GetAdapterInfo(slot, info, sizeof(info)))
        {
            CloseHandle(handle);
            m_hConnection[slot] = 0;
            continue;
        }
        ++m_nAdapterCount;
    }
    return m_nAdapterCount != 0;
}

const char* CMixerAPI::GetAdapterName(uint16_t kind) { return tarn::device::adapterName(kind); }

bool CMixerAPI::HasConnection(uint16_t adapter) const { return HandleOf(adapter) != 0; }

Handle CMixerAPI::HandleOf(uint16_t adapter) const
{
    return adapter < kMaxAdapters ? m_hConnection[adapter] : 0;
}

bool CMixerAPI::CallOn(uint16_t adapter, uint32_t selector, CallKind kind, const CallArgs& args)
{
    const Handle handle = HandleOf(adapter);
    return handle != 0 && m_Driver.Call(handle, selector, kind, args);
}

bool CMixerAPI::CallScalar(uint16_t adapter, uint32_t selector, const uint64_t* in, uint32_t inCount,
                           uint64_t* out, uint32_t outCount)
{
    // Starts as the expected count; the driver reports how many it gave, and any other number
    // fails, e.g. outCount 1 with 0 delivered returns false.
    uint32_t delivered = outCount;
    CallArgs args;
    args.scalarsIn = in;
    args.scalarsInCount = inCount;
    args.scalarsOut = out;
    // With no output, no count is passed and only the call's result matters.
    args.scalarsOutCount = out != nullptr ? &delivered : nullptr;
    if (!CallOn(adapter, selector, CallKind::Scalar, args))
        return false;
    return out == nullptr || delivered == outCount;
}

uint16_t CMixerAPI::GetAdapterKind(uint16_t adapter)
{
    if (adapter >= kMaxAdapters)
        return 0;
    // Zero means not yet known: a nonzero kind is cached, while a failed or zero answer is asked
    // for again next time; Open clears the cache.
    if (m_nAdapterKind[adapter] == 0)
    {
        uint64_t kind = 0;
        if (CallScalar(adapter, kSelectorAdapterKind, nullptr, 0, &kind, 1))
            m_nAdapterKind[adapter] = static_cast<uint16_t>(kind & 0xFFFF);
    }
    return m_nAdapterKind[adapter];
}

bool CMixerAPI::ReadRegister(uint16_t adapter, uint32_t a, uint32_t b, uint32_t* value)
{
    const uint64_t in[4] = {kRegisterKey0, kRegisterKey1, a, b};
    uint64_t out = 0;
    if (!CallScalar(adapter, kSelectorReadRegister, in, 4, &out, 1))
        return false;
    if (value != nullptr)
        *value = static_cast<uint32_t>(out);
    return true;
}

uint16_t CMixerAPI::WriteRegister(uint16_t adapter, uint32_t a, uint32_t b, uint32_t value)
{
    const uint64_t in[5] = {kRegisterKey0, kRegisterKey1, a, b, value};
    // Unlike ReadRegister, this returns 0 on success and 1 on failure.
    return CallScalar(adapter, kSelectorWriteRegister, in, 5, nullptr, 0) ? 0 : 1;
}

bool CMixerAPI::GetAdapterInfo(uint16_t adapter, uint8_t* info, size_t size)
{
    // A buffer smaller than kAdapterInfoSize is refused before any driver call.
    if (info == nullptr || size < kAdapterInfoSize)
        return false;
    size_t delivered = kAdapterInfoSize;
    CallArgs args;
    args.structOut = info;
    args.structOutSize = &delivered;
    // A reply of another size than the structure is not the structure.
    return CallOn(adapter, kSelectorAdapterInfo, CallKind::General, args) && delivered == kAdapterInfoSize;
}

bool CMixerAPI::GetAdapterIndex(uint16_t adapter, uint16_t* index)
{
    uint64_t value = 0;
    if (!CallScalar(adapter, kSelectorAdapterIndex, nullptr, 0, &value, 1))
        return false;
    // Only the low 16 bits of the reply are kept.
    if (index != nullptr)
        *index = static_cast<uint16_t>(value);
    return true;
}

bool CMixerAPI::IsMidiStarted(uint16_t adapter) const
{
    // Reads only the local flag, with no driver call; an out-of-range adapter is never started.
    return adapter < kMaxAdapters && m_bMidiStarted[adapter] != 0;
}

void CMixerAPI::SetMidiStarted(uint16_t adapter, bool started)
{
    if (adapter < kMaxAdapters)
        m_bMidiStarted[adapter] = started ? 1 : 0;
}

bool CMixerAPI::MidiStart(uint16_t adapter) { return CallScalar(adapter, kSelectorMidiStart, nullptr, 0, nullptr, 0); }

bool CMixerAPI::MidiStop(uint16_t adapter) { return CallScalar(adapter, kSelectorMidiStop, nullptr, 0, nullptr, 0); }

bool CMixerAPI::MidiRead(uint16_t adapter, MidiBlock& block)
{
    size_t delivered = sizeof(block);
    CallArgs args;
    args.structOut = &block;
    args.structOutSize = &delivered;
    // Only a reply of exactly one MidiBlock counts.
    return CallOn(adapter, kSelectorMidiRead, CallKind::Structure, args) && delivered == sizeof(block);
}

bool CMixerAPI::MidiWrite(uint16_t adapter, const MidiBlock& block)
{
    CallArgs args;
    args.structIn = &block;
    args.structInSize = sizeof(block);
    return CallOn(adapter, kSelectorMidiWrite, CallKind::Structure, args);
}

bool CMixerAPI::ProgramPrepare(uint16_t adapter, uint32_t imageLength, ControlBlock& block)
{
    const uint64_t in = imageLength;
    // The driver fills block, and a reply of any size other than block.size() fails.
    size_t delivered = block.size();
    CallArgs args;
    args.scalarsIn = &in;
    args.scalarsInCount = 1;
    args.structOut = block.data();
    args.structOutSize = &delivered;
    return CallOn(adapter, kSelectorProgramPrepare, CallKind::General, args) && delivered == block.size();
}

std::span<uint8_t> CMixerAPI::GetImageBuffer(uint16_t adapter, const ControlBlock& block)
{
    const Handle handle = HandleOf(adapter);
    // An empty span when the adapter has no connection.
    if (handle == 0)
        return {};
    return m_Driver.MappedBuffer(handle, block.data(), block.size());
}

bool CMixerAPI::ProgramStartBlock(uint16_t adapter, const ControlBlock& block)
{
    CallArgs args;
    args.structIn = block.data();
    args.structInSize = block.size();
    // Same selector as ProgramStartImage, sent as a structure call with only the block as input.
    return CallOn(adapter, kSelectorProgramStart, CallKind::Structure, args);
}

bool CMixerAPI::ProgramStartImage(uint16_t adapter, uint32_t promSelection, const uint8_t* image, size_t length,
                                  ControlBlock& block)
{
    const uint64_t in = promSelection;
    size_t delivered = block.size();
    CallArgs args;
    args.scalarsIn = &in;
    args.scalarsInCount = 1;
    args.structIn = image;
    args.structInSize = length;
    args.structOut = block.data();
    args.structOutSize = &delivered;
    // The reply into block must come back at its full size.
    return CallOn(adapter, kSelectorProgramStart, CallKind::General, args) && delivered == block.size();
}

bool CMixerAPI::ProgramEnd(uint16_t adapter, const ControlBlock& block)
{
    CallArgs args;
    args.structIn = block.data();
    args.structInSize = block.size();
    return CallOn(adapter, kSelectorProgramEnd, CallKind::Structure, args);
}
