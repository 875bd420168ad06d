/*
 * Simulates a register device that speaks a SysEx protocol, independent of the transport that
 * carries it. Host bytes enter through Receive, which frames messages between the start and end
 * bytes and passes each to HandleMessage to log and dispatch. Read requests are answered by
 * SendReply from the register file, after m_Faults is applied; replies are queued with a due time,
 * and TakeOutput hands out only the bytes that are due. Register writes, program packets and fixed
 * commands go to virtual hooks. A scripted self-update writes phase, error and progress into
 * registers as replies are built. Public methods take a recursive mutex, so code running under the
 * lock can call back in.
 */
#include "sim/SimSysExDevice.h"

#include "base/Clock.h"
#include "device/DeviceRegisters.h"
#include "device/SysExCodec.h"

#include <algorithm>
#include <cstring>

namespace tarn::sim
{

namespace sysex = tarn::sysex;
using tarn::device::Family;

SimSysExDevice::Profile SimSysExDevice::Cantor16(uint8_t hostCard, uint8_t revisionHigh)
{
    Profile p;
    p.deviceId = code(Family::cantor16);
    p.hostCard = hostCard;
    p.revisionHigh = revisionHigh;
    p.revisionLow = 2;
    p.pcbRevision = 2;
    p.serial = 0x26104A21;
    return p;
}

SimSysExDevice::Profile SimSysExDevice::Cantor8(uint8_t hostCard, uint8_t revisionHigh)
{
    // Same as the previous profile except for the id and the serial.
    Profile p = Cantor16(hostCard, revisionHigh);
    p.deviceId = code(Family::cantor8);
    p.serial = 0x27105233;
    return p;
}

SimSysExDevice::Profile SimSysExDevice::Duma(uint8_t hostCard, uint8_t revisionHigh, uint8_t pcbRevision)
{
    Profile p;
    p.deviceId = code(Family::duma);
    p.hostCard = hostCard;
    p.revisionHigh = revisionHigh;
    p.revisionLow = 5;
    p.pcbRevision = pcbRevision;
    p.serial = 0x31547234;
    return p;
}

SimSysExDevice::Profile SimSysExDevice::CantorK(uint8_t hostCard, uint8_t revisionHigh)
{
    Profile p;
    p.deviceId = code(Family::cantorK);
    p.hostCard = hostCard;
    p.revisionHigh = revisionHigh;
    p.revisionLow = 1;
    p.pcbRevision = 1;
    p.serial = 0x60213007;
    return p;
}

SimSysExDevice::Profile SimSysExDevice::CantorKAsCantor(uint8_t deviceId, uint8_t hostCard)
{
    // Keeps the profile's revision fields but reports the given id in register 1 and the mark code
    // in the mark register.
    Profile p = CantorK(hostCard);
    p.deviceId = deviceId;
    p.cantorKMark = code(Family::cantorK);
    return p;
}

SimSysExDevice::SimSysExDevice() = default;

SimSysExDevice::SimSysExDevice(const Profile& profile) : SimSysExDevice() { ApplyProfile(profile); }

void SimSysExDevice::SetClock(tarn::Clock& clock)
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    m_Clock = &clock;
}

void SimSysExDevice::ApplyProfile(const Profile& p)
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    m_Registers[REG_DEVICE_ID] = p.deviceId;
    // The serial goes in least significant byte first: 0x26104A21 fills registers 2-5 with 0x21,
    // 0x4A, 0x10, 0x26.
    for (int i = 0; i < 4; ++i)
        m_Registers[2 + i] = static_cast<uint8_t>(p.serial >> (8 * i));
    m_Registers[REG_CANTORK_MARK] = p.cantorKMark;
    const uint16_t word = tarn::device::firmwareWord(p.revisionHigh, p.revisionLow, p.pcbRevision);
    m_Registers[REG_FIRMWARE_LO] = static_cast<uint8_t>(word & 0xFF);
    m_Registers[REG_FIRMWARE_HI] = static_cast<uint8_t>(word >> 8);
    m_Registers[REG_HOST_CARD] = p.hostCard;
}

void SimSysExDevice::SetRegister(uint16_t address, uint8_t value)
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    // Out-of-range addresses are ignored on write and read back as 0.
    if (address < kRegisterCount)
        m_Registers[address] = value;
}

uint8_t SimSysExDevice::GetRegister(uint16_t address) const
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    return address < kRegisterCount ? m_Registers[address] : 0;
}

void SimSysExDevice::SetRegisters(uint16_t start, const std::vector<uint8_t>& values)
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    // Values past the end of the register file are dropped.
    for (size_t i = 0; i < values.size() && start + i < kRegisterCount; ++i)
        m_Registers[start + i] = values[i];
}

void SimSysExDevice::SetFaults(const Faults& f)
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    m_Faults = f;
}

// Returns whether a fault applies this time: 0 is off, a positive count is used up, and a negative
// one never runs out.
bool SimSysExDevice::Take(int& counter)
{
    if (counter == 0)
        return false;
    if (counter > 0)
        --counter;
    return true;
}

void SimSysExDevice::Receive(const uint8_t* bytes, size_t length)
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    for (size_t i = 0; i < length; ++i)
    {
        const uint8_t b = bytes[i];
        // A start byte always begins a new message and drops any partial one, so a message may
        // span several calls.
        if (b == sysex::kStart)
        {
            m_Incoming.assign(1, b);
            m_bInMessage = true;
            continue;
        }
        // Bytes outside a message are discarded.
        if (!m_bInMessage)
            continue;
        m_Incoming.push_back(b);
        if (b == sysex::kEnd)
        {
            m_bInMessage = false;
            HandleMessage(m_Incoming);
            m_Incoming.clear();
        }
    }
}

void SimSysExDevice::HandleMessage(const std::vector<uint8_t>& msg)
{
    Received r;
    r.bytes = msg;
    r.type = sysex::TypeOf(msg.data(), msg.size());
    const uint8_t* m = msg.data();
    const size_t len = msg.size();
    switch (r.type)
    {
    case sysex::kTypeReadRequest:
    {
        sysex::ReadRequest req;
        if (sysex::ParseReadRequest(m, len, req))
        {
            r.valid = true;
            r.start = req.start;
            // The request encodes the count minus one, so n = 15 asks for 16 registers.
            r.count = static_cast<uint16_t>(req.n + 1);
            r.longForm = req.longForm;
        }
        break;
    }
    case sysex::kTypeRegisterWrite:
        r.valid = sysex::ParseRegisterWrite(m, len, r.address, r.value);
        break;
    case sysex::kTypeProgramPacket:
        r.valid = true;
        break;
    // Replies and messages without the envelope are recorded but never valid, so they are never
    // acted on.
    case sysex::kTypeReply:
    case -1:
        break;
    default:
        r.valid = sysex::ParseFixedCommand(m, len, r.command);
        // When the fixed-command parse fails, the type's low byte stands in as the command.
        if (!r.valid)
            r.command = static_cast<uint8_t>(r.type);
        break;
    }
    // Every message is recorded before validity is checked; only valid messages take effect.
    if (m_bKeepReceived)
        m_Received.push_back(r);

    if (!r.valid)
        return;
    switch (r.type)
    {
    case sysex::kTypeReadRequest:
        SendReply(r.start, static_cast<size_t>(r.count), r.longForm);
        break;
    case sysex::kTypeRegisterWrite:
        // Beyond the bound, writes are still applied but no longer logged.
        if (m_RegisterWrites.size() < kMaxRegisterWritesKept)
            m_RegisterWrites.emplace_back(r.address, r.value);
        OnRegisterWrite(r.address, r.value);
        break;
    case sysex::kTypeProgramPacket:
        OnProgramPacket(m, len);
        break;
    default:
        OnFixedCommand(r.command);
        break;
    }
}

void SimSysExDevice::OnRegisterWrite(uint16_t address, uint8_t value)
{
    if (address < kRegisterCount)
        m_Registers[address] = value;
}

void SimSysExDevice::BeginSelfUpdate(std::vector<SelfUpdateStep> steps)
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    m_SelfUpdate = std::move(steps);
    m_nSelfUpdateNext = 0;
    // m_Clock must be set before this call; steps due at time 0 apply at once.
    m_nSelfUpdateStart = m_Clock->nowMs();
    AdvanceSelfUpdate();
}

void SimSysExDevice::AdvanceSelfUpdate()
{
    // Steps play only when this runs, that is when a reply is built, so the registers change only
    // as the host polls them. Several due steps apply at once, and the last one wins.
    const uint32_t elapsed = m_Clock->nowMs() - m_nSelfUpdateStart;
    while (m_nSelfUpdateNext < m_SelfUpdate.size() && m_SelfUpdate[m_nSelfUpdateNext].afterMs <= elapsed)
    {
        const SelfUpdateStep& s = m_SelfUpdate[m_nSelfUpdateNext++];
        m_Registers[REG_PGM_PHASE] = s.phase;
        m_Registers[REG_PGM_ERROR] = s.error;
        m_Registers[REG_PGM_PROGRESS] = s.progress;
    }
}

void SimSysExDevice::SendReply(uint16_t start, size_t count, bool longHead)
{
    // The hook and the self-update run before the silent fault, so even an unanswered request
    // moves the device on.
    OnReadRequest(start, count);
    AdvanceSelfUpdate();
    if (Take(m_Faults.silentReplies))
        return;
    uint16_t replyStart = start;
    if (Take(m_Faults.wrongStartReplies))
        replyStart = static_cast<uint16_t>(start + m_Faults.wrongStartOffset);

    std::vector<uint8_t> values(count);
    // Values always come from the requested start, even when the reply names a shifted one;
    // registers past the end read as 0.
    for (size_t i = 0; i < count; ++i)
        values[i] = start + i < kRegisterCount ? m_Registers[start + i] : 0;
    // The short head cannot carry every start; the device then answers long.
    uint8_t head[sysex::kLongReplyHeadSize];
    // BuildReplyHead returns 0 when the short head cannot encode the start.
    const bool useLong =
        longHead || sysex::BuildReplyHead(replyStart, static_cast<uint16_t>(count - 1), false, head) == 0;
    std::vector<uint8_t> reply(sysex::ReplySize(count, useLong));
    reply.resize(sysex::BuildReply(replyStart, values.data(), count, useLong, reply.data(), reply.size()));

    // Each fault's count is used up as soon as it is reached, even when its offset is out of
    // range.
    if (Take(m_Faults.corruptedReplies) && m_Faults.corruptOffset < reply.size())
        reply[m_Faults.corruptOffset] ^= m_Faults.corruptXor;
    if (Take(m_Faults.truncatedReplies))
        reply.resize(reply.size() > m_Faults.truncateBy ? reply.size() - m_Faults.truncateBy : 0);
    if (Take(m_Faults.garbageReplies))
        reply.insert(reply.begin(), m_Faults.garbage.begin(), m_Faults.garbage.end());
    Inject(reply, m_Faults.replyDelayMs);
}

void SimSysExDevice::Inject(const std::vector<uint8_t>& bytes, uint32_t delayMs)
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    if (bytes.empty())
        return;
    // The listener runs under the device's lock, after the chunk is queued.
    m_Output.push_back({m_Clock->nowMs() + delayMs, bytes});
    if (m_OutputListener)
        m_OutputListener();
}

void SimSysExDevice::SetOutputListener(std::function<void()> listener)
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    m_OutputListener = std::move(listener);
}

size_t SimSysExDevice::TakeOutput(uint8_t* dest, size_t capacity)
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    if (m_Faults.splitChunk > 0)
        capacity = std::min(capacity, m_Faults.splitChunk);
    const uint32_t now = m_Clock->nowMs();
    size_t n = 0;
    while (n < capacity && !m_Output.empty())
    {
        Chunk& c = m_Output.front();
        // The signed difference survives clock wraparound. Output stops at the first chunk that is
        // not yet due, so order is kept even if a later chunk is due sooner.
        if (static_cast<int32_t>(now - c.due) < 0)
            break;
        // A partly taken chunk keeps its rest at the front: with capacity 5 and an 8-byte chunk, 3
        // bytes remain.
        const size_t take = std::min(capacity - n, c.bytes.size());
        std::memcpy(dest + n, c.bytes.data(), take);
        n += take;
        c.bytes.erase(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(take));
        if (c.bytes.empty())
            m_Output.pop_front();
    }
    return n;
}

size_t SimSysExDevice::PendingOutput() const
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    size_t n = 0;
    for (const auto& c : m_Output)
        n += c.bytes.size();
    return n;
}

std::vector<SimSysExDevice::Received> SimSysExDevice::received() const
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    return m_Received;
}

std::vector<std::pair<uint16_t, uint16_t>> SimSysExDevice::readRequests() const
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    std::vector<std::pair<uint16_t, uint16_t>> out;
    for (const auto& r : m_Received)
        if (r.type == sysex::kTypeReadRequest && r.valid)
            out.emplace_back(r.start, static_cast<uint16_t>(r.start + r.count - 1));
    return out;
}

std::vector<std::pair<uint16_t, uint8_t>> SimSysExDevice::registerWrites() const
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    return m_RegisterWrites;
}

size_t SimSysExDevice::commandCount(uint8_t code) const
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    return static_cast<size_t>(std::count_if(m_Received.begin(), m_Received.end(), [code](const Received& r) {
        // Counts only valid messages whose type equals the code and lies within 3 to 12.
        return r.valid && r.type == code && r.type >= 3 && r.type <= 12;
    }));
}

void SimSysExDevice::clearReceived()
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    // Only the logs are cleared; queued output, registers and counters remain.
    m_Received.clear();
    m_RegisterWrites.clear();
}

} // namespace tarn::sim
