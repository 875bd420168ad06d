#pragma once

#include "app/TransportFactory.h"
#include "sim/SimMidiSystem.h"
#include "sim/SimSysExDevice.h"

namespace tarn::demo
{

// The demonstration's transports: the application's own, except that the
// system MIDI transport runs on a simulated MIDI service with a Cantor 8 on
// a MIDI cable and, listed ahead of it, a synthesiser that never answers
// and sends active sensing. The factory owns the service and its devices,
// so it must outlive every transport it made.
class DemoTransportFactory final : public tarn::app::TransportFactory
{
public:
    DemoTransportFactory();
    ~DemoTransportFactory() override;

    std::unique_ptr<CMidiInterface> makeMidiPort() override;

    tarn::sim::SimSysExDevice& midiCantor() { return m_Cantor; }
    tarn::sim::SimMidiSystem& midiSystem() { return m_Midi; }

private:
    tarn::sim::SimSysExDevice m_Cantor;
    tarn::sim::SimMidiSystem m_Midi;
};

} // namespace tarn::demo
