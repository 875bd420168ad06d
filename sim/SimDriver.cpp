/*
 * Implements the simulated driver user client: a test adds adapters, the process finds them by
 * service or class name and opens them, and each Call on an open handle is recorded, then passed
 * to Dispatch. Dispatch checks the call's shape for its selector before doing that selector's work
 * on the adapter's state. Injected failures are counted down per adapter and selector in
 * TakeFailure; a wrong shape is flagged as malformed in the record, apart from a plain failure.
 * Service ids are positions plus one, and handles map back to positions through m_Open. Each
 * public method that touches state takes the recursive lock, so nested calls such as
 * AttachMidiDevice into adapter are allowed.
 */
#include "sim/SimDriver.h"

#include "base/Clock.h"
#include "device/AdapterRegisters.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tarn::sim
{

using namespace tarn::driver;

SimDriver::Adapter& SimDriver::AddAdapter(uint16_t kind)
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    // Throws once kMaxAdapters (8) adapters exist, so a ninth add leaves the list unchanged.
    if (m_Adapters.size() >= kMaxAdapters)
        throw std::length_error("the simulated driver holds at most 8 adapters");
    auto a = std::make_unique<Adapter>();
    a->kind = kind;
    // The index is the adapter's position when added, which is what the adapter-index selector
    // reports.
    a->adapterIndex = static_cast<uint32_t>(m_Adapters.size());
    // Fills the information structure with a per-kind pattern truncated to a byte; for kind 2,
    // byte 0 is 2, byte 1 is 9, and byte 37 is 261, which becomes 5.
    for (size_t i = 0; i < a->info.size(); ++i)
        a->info[i] = static_cast<uint8_t>(i * 7 + kind);
    m_Adapters.push_back(std::move(a));
    // The Adapter lives on the heap behind a unique_ptr, so the returned reference stays valid
    // when the vector grows.
    return *m_Adapters.back();
}

SimDriver::Adapter& SimDriver::adapter(size_t position)
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    // at() throws std::out_of_range for a position past the end.
    return *m_Adapters.at(position);
}

size_t SimDriver::adapterCount() const
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    return m_Adapters.size();
}

SimSysExDevice& SimDriver::AttachMidiDevice(size_t position, std::shared_ptr<SimSysExDevice> device)
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    // Locks again through adapter(); the recursive mutex allows it.
    Adapter& a = adapter(position);
    a.midiDevice = std::move(device);
    // The attached device keeps time on the driver's clock.
    a.midiDevice->SetClock(*m_Clock);
    return *a.midiDevice;
}

void SimDriver::FailSelector(size_t position, uint32_t selector, int times)
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    // times of -1 (the default) fails every call, a positive count fails that many calls, and 0
    // stops failing.
    adapter(position).failures[selector] = times;
}

size_t SimDriver::OpenHandleCount() const
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    return m_Open.size();
}

std::vector<SimDriver::CallRecord> SimDriver::calls() const
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    // Returns a copy, so the caller can inspect it without holding the lock.
    return m_Calls;
}

size_t SimDriver::CallCount(uint32_t selector) const
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    return static_cast<size_t>(
        std::count_if(m_Calls.begin(), m_Calls.end(), [&](const CallRecord& c) { return c.selector == selector; }));
}

size_t SimDriver::CallCount(size_t position, uint32_t selector) const
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    return static_cast<size_t>(std::count_if(m_Calls.begin(), m_Calls.end(), [&](const CallRecord& c) {
        // Calls on unknown handles carry adapter -1 and so never match a position.
        return c.selector == selector && c.adapter == static_cast<int>(position);
    }));
}

size_t SimDriver::MalformedCallCount() const
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    return static_cast<size_t>(
        std::count_if(m_Calls.begin(), m_Calls.end(), [](const CallRecord& c) { return c.malformed; }));
}

void SimDriver::ClearCalls()
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    m_Calls.clear();
}

std::vector<ServiceId> SimDriver::MatchServices(MatchBy by, const char* value)
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    std::vector<ServiceId> found;
    // A null value becomes an empty string, which never matches because empty names are skipped.
    const std::string wanted = value != nullptr ? value : "";
    for (size_t i = 0; i < m_Adapters.size(); ++i)
    {
        const std::string& have = by == MatchBy::Name ? m_Adapters[i]->serviceName : m_Adapters[i]->className;
        if (!have.empty() && have == wanted)
            found.push_back(static_cast<ServiceId>(i + 1));
    }
    return found;
}

Handle SimDriver::OpenService(ServiceId service)
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    // Returns 0 for id 0, an id past the list, or an adapter set to fail its open.
    if (service == 0 || service > m_Adapters.size() || m_Adapters[service - 1]->openFails)
        return 0;
    // Each open gets a fresh handle, counting up from 0x1000, even for an adapter that is already
    // open.
    const Handle h = m_nNextHandle++;
    m_Open[h] = service - 1;
    return h;
}

void SimDriver::CloseConnection(Handle handle)
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    // Erasing an unknown handle does nothing; later calls on a closed handle are recorded with
    // adapter -1 and fail.
    m_Open.erase(handle);
}

bool SimDriver::TakeFailure(Adapter& a, uint32_t selector)
{
    auto it = a.failures.find(selector);
    if (it == a.failures.end() || it->second == 0)
        return false;
    // With a count of 2, the first two calls fail and leave 0, and the third succeeds; a negative
    // count is never decremented.
    if (it->second > 0)
        --it->second;
    return true;
}

bool SimDriver::Call(Handle handle, uint32_t selector, CallKind kind, const CallArgs& args)
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    CallRecord c;
    c.handle = handle;
    c.selector = selector;
    c.kind = kind;
    // Records a copy of the input scalars, but only the size of the input structure.
    if (args.scalarsIn != nullptr)
        c.scalarsIn.assign(args.scalarsIn, args.scalarsIn + args.scalarsInCount);
    c.structInSize = args.structInSize;
    c.atMs = m_Clock->nowMs();
    auto open = m_Open.find(handle);
    if (open != m_Open.end())
    {
        c.adapter = static_cast<int>(open->second);
        Adapter& a = *m_Adapters[open->second];
        bool malformed = false;
        c.ok = Dispatch(a, selector, kind, args, malformed);
        // After a successful call, shrinks the reported output size: 512 with a shortfall of 10
        // becomes 502, and min keeps 5 with a shortfall of 10 at 0 rather than wrapping.
        if (c.ok && a.structOutShortfall > 0 && args.structOutSize != nullptr)
            *args.structOutSize -= std::min(*args.structOutSize, a.structOutShortfall);
        c.malformed = malformed;
    }
    // Read before c is moved into the log.
    const bool ok = c.ok;
    // A call on an unknown handle is still logged, with ok and malformed both false.
    if (m_bKeepCalls)
        m_Calls.push_back(std::move(c));
    return ok;
}

namespace
{

// Checks the shape of a call: kind, scalar counts and structure sizes.
struct Shape
{
    CallKind kind;
    // Must equal the count the call passes.
    uint32_t scalarsIn;
    // Minimum capacity the caller must offer through scalarsOutCount.
    uint32_t scalarsOut;
    size_t structIn;  // exact size; SIZE_MAX: any non-empty structure
    size_t structOut; // minimum capacity
};

bool Matches(const Shape& s, CallKind kind, const CallArgs& args)
{
    // Kind and input scalar count must match exactly.
    if (kind != s.kind || args.scalarsInCount != s.scalarsIn)
        return false;
    if (s.scalarsIn > 0 && args.scalarsIn == nullptr)
        return false;
    // A null count pointer counts as capacity 0.
    const uint32_t outCapacity = args.scalarsOutCount != nullptr ? *args.scalarsOutCount : 0;
    if (s.scalarsOut > 0 && (args.scalarsOut == nullptr || outCapacity < s.scalarsOut))
        return false;
    if (s.structIn == SIZE_MAX)
    {
        if (args.structIn == nullptr || args.structInSize == 0)
            return false;
    }
    else if (args.structInSize != s.structIn || (s.structIn > 0 && args.structIn == nullptr))
        return false;
    const size_t structCapacity = args.structOutSize != nullptr ? *args.structOutSize : 0;
    if (s.structOut > 0 && (args.structOut == nullptr || structCapacity < s.structOut))
        return false;
    return true;
}

// Relies on Matches having required a non-null output array with room for at least one value.
void PutScalar(const CallArgs& args, uint64_t value)
{
    args.scalarsOut[0] = value;
    *args.scalarsOutCount = 1;
}

} // namespace

bool SimDriver::Dispatch(Adapter& a, uint32_t selector, CallKind kind, const CallArgs& args, bool& malformed)
{
    // Only a shape mismatch sets malformed; an injected failure later returns false with malformed
    // left false.
    auto shaped = [&](const Shape& s) {
        if (Matches(s, kind, args))
            return true;
        malformed = true;
        return false;
    };

    switch (selector)
    {
    case kSelectorAdapterInfo:
        // The shape check runs before TakeFailure, so a malformed call does not use up an injected
        // failure.
        if (!shaped({CallKind::General, 0, 0, 0, kAdapterInfoSize}) || TakeFailure(a, selector))
            return false;
        std::memcpy(args.structOut, a.info.data(), kAdapterInfoSize);
        *args.structOutSize = kAdapterInfoSize;
        return true;
    case kSelectorInterfaceVersion:
    case kSelectorAdapterKind:
    case kSelectorAdapterIndex:
        if (!shaped({CallKind::Scalar, 0, 1, 0, 0}) || TakeFailure(a, selector))
            return false;
        PutScalar(args, selector == kSelectorInterfaceVersion ? a.interfaceVersion
                        : selector == kSelectorAdapterKind    ? a.kind
                                                              : a.adapterIndex);
        return true;
    case kSelectorReadRegister:
    {
        if (!shaped({CallKind::Scalar, 4, 1, 0, 0}))
            return false;
        // The first two scalars must be the fixed key pair; any other pair is malformed, and this
        // is checked before injected failures.
        if (args.scalarsIn[0] != kRegisterKey0 || args.scalarsIn[1] != kRegisterKey1)
        {
            malformed = true;
            return false;
        }
        // The last two scalars, truncated to 32 bits, form the (a, b) register key.
        const RegisterKey key{static_cast<uint32_t>(args.scalarsIn[2]), static_cast<uint32_t>(args.scalarsIn[3])};
        // A register in failingReads fails on every read, with no count.
        if (TakeFailure(a, selector) || a.failingReads.count(key) != 0)
            return false;
        auto it = a.registers.find(key);
        uint32_t value = it != a.registers.end() ? it->second : 0;
        // Once the card has had a hand-over, a MISTAT read keeps only bit 14 of the stored value
        // and ORs in the card's status for the current time; before that, the stored value is
        // returned as is.
        if (a.card != nullptr && key == RegisterKey{tarn::device::pcie::kMiStat.a, tarn::device::pcie::kMiStat.b} && a.card->handOvers > 0)
            value = (value & (1u << 14)) | a.card->Mistat(m_Clock->nowMs());
        if (a.rook != nullptr)
            a.rook->Read(key.first, key.second, m_Clock->nowMs(), value);
        PutScalar(args, value);
        return true;
    }
    case kSelectorWriteRegister:
    {
        if (!shaped({CallKind::Scalar, 5, 0, 0, 0}))
            return false;
        if (args.scalarsIn[0] != kRegisterKey0 || args.scalarsIn[1] != kRegisterKey1)
        {
            malformed = true;
            return false;
        }
        // The injected failure is taken before the Rook sees the write, so a failed write reaches
        // neither the Rook nor the register map.
        if (TakeFailure(a, selector))
            return false;
        const RegisterKey key{static_cast<uint32_t>(args.scalarsIn[2]), static_cast<uint32_t>(args.scalarsIn[3])};
        const auto value = static_cast<uint32_t>(args.scalarsIn[4]);
        // A write the Rook refuses fails before it is stored or logged.
        if (a.rook != nullptr && !a.rook->Write(key.first, key.second, value, m_Clock->nowMs()))
            return false;
        // A MISCTL write with the abort bit aborts the card, and the value is still stored
        // afterwards.
        if (a.card != nullptr && key == RegisterKey{tarn::device::pcie::kMisCtl.a, tarn::device::pcie::kMisCtl.b}
            && (value & tarn::device::pcie::kMisCtlAbort) != 0)
            a.card->Abort();
        a.registers[key] = value;
        // registerWrites keeps every write in order, repeats included, while registers keeps only
        // the last value.
        a.registerWrites.emplace_back(key, value);
        return true;
    }
    case kSelectorProgramPrepare:
    {
        if (!shaped({CallKind::General, 1, 0, 0, kControlBlockSize}) || TakeFailure(a, selector))
            return false;
        // The scalar is the image length; the buffer is filled with 0xFF, and tooShort makes it
        // one byte short (1000 gives 999, while 0 stays 0).
        const auto length = static_cast<size_t>(args.scalarsIn[0]);
        a.mappedImage.assign(a.prepareFault == Adapter::BufferFault::tooShort && length > 0 ? length - 1 : length,
                             0xFF);
        auto* block = static_cast<uint8_t*>(args.structOut);
        std::memset(block, 0, kControlBlockSize);
        // The buffer address is written as 8 bytes at offset 1 of the zeroed block, where
        // MappedBuffer reads it back; nullAddress writes 0.
        const auto address = a.prepareFault == Adapter::BufferFault::nullAddress
                                 ? uintptr_t{0}
                                 : reinterpret_cast<uintptr_t>(a.mappedImage.data());
        const auto address64 = static_cast<uint64_t>(address);
        std::memcpy(block + 1, &address64, sizeof(address64));
        *args.structOutSize = kControlBlockSize;
        return true;
    }
    case kSelectorProgramStart:
        // The General variant carries the image in its input structure and the PROM selection as a
        // scalar; the Structure variant takes the image from mappedImage and the selection from
        // byte 0 of its block.
        if (kind == CallKind::General)
        {
            if (!shaped({CallKind::General, 1, 0, SIZE_MAX, kControlBlockSize}) || TakeFailure(a, selector))
                return false;
            const auto* image = static_cast<const uint8_t*>(args.structIn);
            a.programmedImage.assign(image, image + args.structInSize);
            a.promSelection = static_cast<uint32_t>(args.scalarsIn[0]);
            auto* block = static_cast<uint8_t*>(args.structOut);
            std::memset(block, 0, kControlBlockSize);
            // Echoes the low byte of the selection in byte 0 of the reply block.
            block[0] = static_cast<uint8_t>(a.promSelection);
            *args.structOutSize = kControlBlockSize;
        }
        else
        {
            if (!shaped({CallKind::Structure, 0, 0, kControlBlockSize, 0}) || TakeFailure(a, selector))
                return false;
            a.programmedImage = a.mappedImage;
            a.promSelection = static_cast<const uint8_t*>(args.structIn)[0];
        }
        // Counted for both variants, and the card receives the image together with the selection
        // truncated to a byte.
        ++a.programStarts;
        if (a.card != nullptr)
            a.card->HandOver(a.programmedImage, static_cast<uint8_t>(a.promSelection), m_Clock->nowMs());
        return true;
    case kSelectorProgramEnd:
        if (!shaped({CallKind::Structure, 0, 0, kControlBlockSize, 0}) || TakeFailure(a, selector))
            return false;
        ++a.programEnds;
        return true;
    case kSelectorMidiStart:
    case kSelectorMidiStop:
        if (!shaped({CallKind::Scalar, 0, 0, 0, 0}) || TakeFailure(a, selector))
            return false;
        // Start sets the flag and stop clears it; MIDI reads and writes fail while it is clear.
        a.midiStarted = selector == kSelectorMidiStart;
        return true;
    case kSelectorMidiRead:
    {
        if (!shaped({CallKind::Structure, 0, 0, 0, kMidiBlockSize}) || TakeFailure(a, selector) || !a.midiStarted)
            return false;
        auto* block = static_cast<MidiBlock*>(args.structOut);
        // Reads at most the smaller of the adapter's limit and the data area; with no device
        // attached, the count is 0.
        const size_t limit = std::min(a.midiReadLimit, kMidiDataSize);
        const size_t n = a.midiDevice != nullptr ? a.midiDevice->TakeOutput(block->data, limit) : 0;
        // A non-zero reportedMidiLength replaces the real count, so the block can claim more bytes
        // than were written.
        block->length = a.reportedMidiLength != 0 ? a.reportedMidiLength : static_cast<uint32_t>(n);
        *args.structOutSize = kMidiBlockSize;
        return true;
    }
    case kSelectorMidiWrite:
    {
        if (!shaped({CallKind::Structure, 0, 0, kMidiBlockSize, 0}))
            return false;
        const auto* block = static_cast<const MidiBlock*>(args.structIn);
        const auto* raw = static_cast<const uint8_t*>(args.structIn);
        // The whole block is kept before the length check, so even a malformed write is captured.
        a.lastMidiWriteBlock.assign(raw, raw + kMidiBlockSize);
        if (block->length > kMidiDataSize)
        {
            malformed = true;
            return false;
        }
        if (TakeFailure(a, selector) || !a.midiStarted)
            return false;
        if (a.midiDevice != nullptr)
            a.midiDevice->Receive(block->data, block->length);
        return true;
    }
    default:
        // Any unknown selector counts as malformed.
        malformed = true;
        return false;
    }
}

std::span<uint8_t> SimDriver::MappedBuffer(Handle handle, const uint8_t* controlBlock, size_t blockSize)
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    auto open = m_Open.find(handle);
    // Returns an empty span for an unknown handle, a null block, or a block shorter than the
    // control block.
    if (open == m_Open.end() || controlBlock == nullptr || blockSize < kControlBlockSize)
        return {};
    Adapter& a = *m_Adapters[open->second];
    uint64_t address = 0;
    std::memcpy(&address, controlBlock + 1, sizeof(address));
    // Returns an empty span unless the address at offset 1 names the current image buffer; a
    // prepare with a null address always yields empty.
    if (a.mappedImage.empty() || address != static_cast<uint64_t>(reinterpret_cast<uintptr_t>(a.mappedImage.data())))
        return {};
    // The span views the adapter's own vector, not a copy.
    return {a.mappedImage.data(), a.mappedImage.size()};
}

} // namespace tarn::sim
