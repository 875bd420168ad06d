#pragma once

// A device on a scripted transport with a simulated SysEx device behind it,
// on a manual clock.

#include "base/Clock.h"
#include "device/MidiDevice.h"
#include "device/SysExCodec.h"
#include "sim/SimSysExDevice.h"
#include "sim/SimTransport.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarn::test
{

using Bytes = std::vector<uint8_t>;
using Range = std::pair<uint16_t, uint16_t>;
using Ranges = std::vector<Range>;

inline Bytes Reply(uint16_t start, const Bytes& values, bool longHead = false)
{
    Bytes r(sysex::ReplySize(values.size(), longHead));
    r.resize(sysex::BuildReply(start, values.data(), values.size(), longHead, r.data(), r.size()));
    return r;
}

inline Bytes Pattern(size_t count, uint8_t seed)
{
    Bytes v(count);
    for (size_t i = 0; i < count; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 3);
    return v;
}

// Every register of a simulated device gets a value derived from its address.
inline void FillRegisters(sim::SimSysExDevice& d)
{
    Bytes all(sim::SimSysExDevice::kRegisterCount);
    for (size_t a = 0; a < all.size(); ++a)
        all[a] = static_cast<uint8_t>((a * 7 + 3) ^ (a >> 8));
    d.SetRegisters(0, all);
}

struct DeviceRig
{
    explicit DeviceRig(const sim::SimSysExDevice::Profile& profile, int kind = INTERFACE_TYPE_PORT)
        : sim(profile), transport(kind)
    {
        sim.SetClock(clock);
        transport.AddConnection(&sim);
    }

    bool Open() { return device.Open(&transport, 0); }
    sim::SimTransport::Connection& connection() { return transport.connection(0); }
    void Script(const Bytes& chunk) { connection().script.push_back(chunk); }
    // Stops the simulated device from answering: only scripted bytes arrive.
    void Unplug() { connection().device = nullptr; }

    // One step per clock reading, so that waits end without a reply; the
    // device and its simulated peer keep time on it.
    ManualClock clock{1000, 1};
    sim::SimSysExDevice sim;
    sim::SimTransport transport;
    CMidiDevice device{clock};
};

} // namespace tarn::test
