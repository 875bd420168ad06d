/*
 * Stands in for a MIDI interface in tests. Each connection, addressed by its index in a vector,
 * keeps its open state, call counters and the blocks written. Writes go on to an optional
 * simulated SysEx device, and Service reads from a queue of scripted chunks before falling back to
 * that device's output. Failures are switched on per connection through its flags, which tests set
 * through connection().
 */
#include "sim/SimTransport.h"

#include <algorithm>
#include <cstring>

namespace tarn::sim
{

uint16_t SimTransport::AddConnection(SimSysExDevice* device, const std::string& name)
{
    Connection c;
    c.device = device;
    c.name = name;
    m_Connections.push_back(std::move(c));
    // An index is the connection's position in the vector, and no connection is ever removed, so
    // an index stays valid for the transport's life.
    return static_cast<uint16_t>(m_Connections.size() - 1);
}

SimTransport::Connection* SimTransport::Find(uint16_t index)
{
    return index < m_Connections.size() ? &m_Connections[index] : nullptr;
}

bool SimTransport::GetConnectionName(uint16_t index, char* buffer, uint32_t bufferLength)
{
    Connection* c = Find(index);
    if (c == nullptr || buffer == nullptr || bufferLength == 0)
        return false;
    // Leaves room for the terminator: a three-character name in a buffer of length 3 comes out as
    // two characters and a zero.
    const size_t n = std::min<size_t>(c->name.size(), bufferLength - 1);
    std::memcpy(buffer, c->name.data(), n);
    buffer[n] = '\0';
    return true;
}

bool SimTransport::IsOpen(uint16_t index)
{
    Connection* c = Find(index);
    return c != nullptr && c->open;
}

bool SimTransport::Start(uint16_t index)
{
    Connection* c = Find(index);
    if (c == nullptr)
        return false;
    // Counted before the failure check, so failed attempts also show in starts.
    ++c->starts;
    if (c->startFails)
        return false;
    c->open = true;
    return true;
}

bool SimTransport::Stop(uint16_t index)
{
    Connection* c = Find(index);
    // An unknown index still reports success.
    if (c == nullptr)
        return true;
    ++c->stops;
    c->open = false;
    return true;
}

bool SimTransport::Write(uint16_t index, const uint8_t* bytes, uint32_t length)
{
    Connection* c = Find(index);
    if (c == nullptr || !c->open || c->writeFails)
        return false;
    // Recorded only once the write is accepted, and before the device sees it.
    c->writes.emplace_back(bytes, bytes + length);
    if (c->device != nullptr)
        c->device->Receive(bytes, length);
    return true;
}

bool SimTransport::Service(uint16_t index, uint8_t* dest, uint32_t capacity, uint32_t* outLength)
{
    *outLength = 0;
    Connection* c = Find(index);
    if (c == nullptr || !c->open)
        return false;
    if (c->serviceFailures != 0)
    {
        // A negative count is never decremented, so -1 fails every call.
        if (c->serviceFailures > 0)
            --c->serviceFailures;
        return false;
    }
    if (!c->script.empty())
    {
        auto& chunk = c->script.front();
        const uint32_t n = std::min<uint32_t>(capacity, static_cast<uint32_t>(chunk.size()));
        std::memcpy(dest, chunk.data(), n);
        // A chunk larger than capacity is handed out over several calls: 10 bytes with capacity 4
        // come out as 4, 4 and 2, and only then is the next chunk reached.
        chunk.erase(chunk.begin(), chunk.begin() + n);
        if (chunk.empty())
            c->script.pop_front();
        *outLength = n;
        return true;
    }
    // With no script and no device the call succeeds with zero bytes.
    if (c->device != nullptr)
        *outLength = static_cast<uint32_t>(c->device->TakeOutput(dest, capacity));
    return true;
}

void SimTransport::SetOpenFailed(uint16_t index, bool failed)
{
    if (Connection* c = Find(index))
        c->openFailedFlag = failed ? 1 : 0;
}

} // namespace tarn::sim
