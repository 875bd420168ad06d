/*
 * Carries each connection's MIDI bytes through the audio driver by way of a CMixerAPI it owns. A
 * connection index maps to an adapter index, and every call checks that mapping and the mixer
 * before reaching the driver. Start and Stop keep the mixer's per-adapter started flag, which
 * Write and Service require. Service reads one driver block at a time and keeps whatever does not
 * fit the caller's buffer in a per-adapter carry, handed out before the next driver read.
 */
#include "device/MidiHal.h"

#include "base/Log.h"

#include <algorithm>
#include <cstring>

using tarn::driver::kMidiDataSize;
using tarn::driver::MidiBlock;

CMidiHal::CMidiHal() { std::fill(std::begin(m_nAdapterIndex), std::end(m_nAdapterIndex), kNoAdapter); }

CMidiHal::~CMidiHal()
{
    // Connections stop while the mixer still exists; Stop does nothing once it is gone.
    for (uint16_t i = 0; i < m_nConnectionCount; ++i)
        Stop(i);
    m_pMixer.reset();
}

bool CMidiHal::AddConnection(uint16_t adapterIndex)
{
    if (m_nConnectionCount >= CMixerAPI::kMaxAdapters || adapterIndex >= CMixerAPI::kMaxAdapters)
        return false;
    m_nAdapterIndex[m_nConnectionCount++] = adapterIndex;
    return true;
}

uint16_t CMidiHal::GetAdapterIndex(uint16_t index) const
{
    return index < m_nConnectionCount ? m_nAdapterIndex[index] : kNoAdapter;
}

bool CMidiHal::GetConnectionName(uint16_t index, char* buffer, uint32_t bufferLength)
{
    const uint16_t adapter = GetAdapterIndex(index);
    if (adapter == kNoAdapter || buffer == nullptr || bufferLength == 0)
        return false;
    const uint16_t kind = m_pMixer != nullptr ? m_pMixer->GetAdapterKind(adapter) : 0;
    const char* name = "Unknown!";
    // Only the low byte of the kind is compared; with no mixer the kind is 0 and the name stays
    // Unknown!.
    if ((kind & 0xFF) == 0x14)
        name = "Thunderbolt";
    else if ((kind & 0xFF) == 0x16)
        name = "Thunderbolt 3";
    // Always terminated, even when the name is cut.
    const size_t n = std::min<size_t>(std::strlen(name), bufferLength - 1);
    // E.g. bufferLength 6 gives Thund and the terminator.
    std::memcpy(buffer, name, n);
    buffer[n] = '\0';
    return true;
}

bool CMidiHal::IsOpen(uint16_t index)
{
    const uint16_t adapter = GetAdapterIndex(index);
    return adapter != kNoAdapter && m_pMixer != nullptr && m_pMixer->IsMidiStarted(adapter);
}

bool CMidiHal::Start(uint16_t index)
{
    const uint16_t adapter = GetAdapterIndex(index);
    if (adapter == kNoAdapter || m_pMixer == nullptr)
        return false;
    // Already started: no second driver start, and the carry is kept.
    if (m_pMixer->IsMidiStarted(adapter))
        return true;
    const bool ok = m_pMixer->MidiStart(adapter);
    m_pMixer->SetMidiStarted(adapter, true);
    // A new session drops bytes held over from the previous one.
    m_Carry[adapter].clear();
    if (!ok)
    {
        tarn::log("CMidiHal::Start Failed!");
        return false;
    }
    return true;
}

bool CMidiHal::Stop(uint16_t index)
{
    const uint16_t adapter = GetAdapterIndex(index);
    // kNoAdapter is past kMaxAdapters, so an unknown connection counts as stopped, as does one
    // never started.
    if (adapter >= CMixerAPI::kMaxAdapters || m_pMixer == nullptr || !m_pMixer->IsMidiStarted(adapter))
        return true;
    // The flag clears before the driver call, so a failed stop still leaves the connection marked
    // stopped.
    m_pMixer->SetMidiStarted(adapter, false);
    m_Carry[adapter].clear();
    return m_pMixer->MidiStop(adapter);
}

bool CMidiHal::Write(uint16_t index, const uint8_t* bytes, uint32_t length)
{
    const uint16_t adapter = GetAdapterIndex(index);
    if (adapter == kNoAdapter || m_pMixer == nullptr)
        return false;
    // A zero-length write with null bytes is allowed and sends an empty block.
    if (length > kMidiDataSize || (bytes == nullptr && length > 0))
    {
        tarn::log("{}", tarn::format("CMidiHal::MIDIWrite: block of %u bytes refused", length));
        return false;
    }
    if (m_pMixer->IsMidiStarted(adapter))
    {
        MidiBlock block;
        block.length = length;
        if (length > 0)
            std::memcpy(block.data, bytes, length);
        if (m_pMixer->MidiWrite(adapter, block))
            return true;
    }
    tarn::log("CMidiHal::MIDIWrite Failed!");
    return false;
}

bool CMidiHal::Service(uint16_t index, uint8_t* dest, uint32_t capacity, uint32_t* outLength)
{
    if (outLength != nullptr)
        *outLength = 0;
    const uint16_t adapter = GetAdapterIndex(index);
    if (adapter == kNoAdapter || m_pMixer == nullptr || !m_pMixer->IsMidiStarted(adapter))
        return false;

    auto deliver = [&](const uint8_t* src, uint32_t available) {
        const uint32_t n = std::min(available, capacity);
        // With dest null nothing is copied, yet n is still reported and taken from the source.
        if (n > 0 && dest != nullptr)
            std::memcpy(dest, src, n);
        if (outLength != nullptr)
            *outLength = n;
        return n;
    };

    // Bytes left from an earlier read that did not fit come first.
    auto& carry = m_Carry[adapter];
    if (!carry.empty())
    {
        // A call that finds carried bytes returns only those; e.g. a 300-byte block with capacity
        // 100 takes three calls to hand out, and the fourth reads the driver.
        const uint32_t n = deliver(carry.data(), static_cast<uint32_t>(carry.size()));
        carry.erase(carry.begin(), carry.begin() + n);
        return true;
    }

    MidiBlock block;
    block.length = kMidiDataSize;
    if (!m_pMixer->MidiRead(adapter, block))
        return false;
    // The data field holds at most 2048 bytes, whatever length the driver reports.
    const uint32_t length = std::min<uint32_t>(block.length, kMidiDataSize);
    if (length == 0)
        return true;
    const uint32_t n = deliver(block.data, length);
    // The part past capacity is kept; with capacity 0 the whole block is.
    carry.assign(block.data + n, block.data + length);
    return true;
}
