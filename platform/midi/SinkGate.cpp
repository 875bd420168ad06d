/*
 * Three methods set or read one flag under one mutex. deliver() calls the sink while holding that
 * mutex, so close() waits for any delivery still running.
 */
#include "platform/midi/SinkGate.h"

namespace tarn::midi
{

void SinkGate::open()
{
    std::lock_guard<std::mutex> g(m_Lock);
    m_bOpen = true;
}

void SinkGate::close()
{
    std::lock_guard<std::mutex> g(m_Lock);
    m_bOpen = false;
}

void SinkGate::deliver(const uint8_t* bytes, size_t length)
{
    std::lock_guard<std::mutex> g(m_Lock);
    if (m_bOpen && length != 0)
        m_Sink.midiMessageReceived(m_Source, bytes, length);
}

} // namespace tarn::midi
