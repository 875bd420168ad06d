#pragma once

#include "device/SysExRegisters.h"

// The host-side image of one MIDI-attached device (Cantor, Duma, Cantor(k)).
// The scan constructs one per connection and keeps it only when Open succeeds.
class CMidiDevice final : public CSysExRegisters
{
public:
    CMidiDevice() = default;
    explicit CMidiDevice(tarn::Clock& clock) : CSysExRegisters(clock) {}
    // Closing write for a Duma or Cantor(k), then Stop of the connection.
    ~CMidiDevice() override;

    // Attaches to the connection and reads the identity and register blocks.
    // On failure the connection is stopped and the device stays detached.
    // Its reads give up once stop is asked for (the scan at quit).
    bool Open(CMidiInterface* transport, uint16_t index, std::stop_token stop = {});

    bool Poll(bool parsed) override;

private:
    bool PollCantorRefresh();
};
