#pragma once

#include "platform/midi/MidiSystem.h"

#include <mutex>

namespace tarn::midi
{

// Passes an input's messages to its sink only while the input is started.
// Delivery and closing share one lock, so once close() returns no delivery
// is running and none follows, whatever the backend's own thread does.
class SinkGate
{
public:
    SinkGate(const MidiInput& source, InputSink& sink) : m_Source(source), m_Sink(sink) {}

    void open();
    void close();
    // Called on the backend's thread.
    void deliver(const uint8_t* bytes, size_t length);

private:
    const MidiInput& m_Source;
    InputSink& m_Sink;
    std::mutex m_Lock;
    bool m_bOpen = false;
};

} // namespace tarn::midi
