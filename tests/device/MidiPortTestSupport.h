#pragma once

// A system MIDI transport on a simulated MIDI service, with the helpers its
// tests share. The real clock runs: the service delivers on its own thread.

#include "base/Clock.h"
#include "device/MidiPort.h"
#include "device/SysExCodec.h"
#include "sim/SimMidiSystem.h"
#include "sim/SimSysExDevice.h"

#include <memory>
#include <vector>

namespace tarn::test
{

// The probe addresses (one-register short reads) among the messages sent on an output.
inline std::vector<int> ProbeAddresses(const std::vector<std::vector<uint8_t>>& sent)
{
    std::vector<int> out;
    for (const auto& m : sent)
    {
        sysex::ReadRequest r;
        if (sysex::ParseReadRequest(m.data(), m.size(), r) && !r.longForm && r.n == 0)
            out.push_back(r.start);
    }
    return out;
}

// Waits (sleeping) until done() or the time has passed; returns done().
template <typename F>
bool WaitFor(F done, uint32_t ms = 2000)
{
    const uint32_t began = tarn::nowMs();
    for (;;)
    {
        if (done())
            return true;
        if (tarn::nowMs() - began >= ms)
            return false;
        tarn::sleepMs(1);
    }
}

// The simulated devices are declared before the service, and the transport
// after it, so that the transport goes first.
struct MidiPortRig
{
    sim::SimSysExDevice cantor{sim::SimSysExDevice::Cantor8()};
    sim::SimSysExDevice duma{sim::SimSysExDevice::Duma()};
    // More devices a test wires up; they too must outlive the service's thread.
    std::vector<std::unique_ptr<sim::SimSysExDevice>> moreDevices;
    sim::SimMidiSystem midi;
    std::unique_ptr<CMidiPort> port = std::make_unique<CMidiPort>(midi);
};

} // namespace tarn::test
