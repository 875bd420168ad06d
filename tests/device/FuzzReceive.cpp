// Feeds arbitrary bytes through a device's receive path: a scripted
// transport delivers them in chunks to an opened CMidiDevice in the link
// state the input chooses, and the same bytes go to ParseMessage directly.
#include "base/Clock.h"
#include "device/MidiDevice.h"
#include "device/SysExCodec.h"
#include "sim/SimSysExDevice.h"
#include "sim/SimTransport.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    tarn::ManualClock clock(1000, 1);

    // Byte 0: family and link state; byte 1: chunk size; byte 2: clock step per pass.
    const uint8_t family = data[0] & 0x03;
    const uint8_t linkState = (data[0] >> 2) % 6;
    const size_t chunk = 1 + data[1] * 17u;
    const uint32_t stepMs = data[2];
    data += 3;
    size -= 3;

    using tarn::sim::SimSysExDevice;
    const SimSysExDevice::Profile profiles[] = {SimSysExDevice::Cantor16(0, 17), SimSysExDevice::Duma(HOST_CARD_VEDER),
                                               SimSysExDevice::CantorK(), SimSysExDevice::Cantor8(HOST_CARD_VEDER, 17)};
    SimSysExDevice sim(profiles[family]);
    sim.SetClock(clock);
    tarn::sim::SimTransport transport(family == 2 ? INTERFACE_TYPE_HAL : INTERFACE_TYPE_PORT);
    transport.AddConnection(&sim);
    CMidiDevice device(clock);
    if (!device.Open(&transport, 0))
        __builtin_trap();
    transport.connection(0).device = nullptr; // from now on only the fuzz bytes arrive
    device.m_nVerifyBase = 128;
    device.ClearReadBack();
    device.SetLinkState(linkState);

    for (size_t off = 0; off < size; off += chunk)
    {
        const size_t n = size - off < chunk ? size - off : chunk;
        transport.connection(0).script.emplace_back(data + off, data + off + n);
        if ((off / chunk) % 4 == 3)
        {
            clock.advance(stepMs * 20);
            device.ProcessInput();
        }
    }
    device.ProcessInput();
    device.ProcessInput();

    // The parser on its own, on an exact-size copy.
    const size_t len = size < 4095 ? size : 4095;
    std::vector<uint8_t> exact(data, data + len);
    device.ParseMessage(exact.data(), static_cast<uint32_t>(exact.size()));
    // And the system MIDI transport's port-probe reply check.
    const int probe = tarn::sysex::ParseProbeReply(exact.data(), exact.size());
    if (probe < -1 || probe > 255)
        __builtin_trap();
    return 0;
}
