#pragma once

#include "app/scan/TransportFactory.h"
#include "sim/SimMidiSystem.h"
#include "sim/SimSysExDevice.h"
#include "sim/SimWeftDevice.h"
#include "sim/dnssd/SimDnsSd.h"

namespace tarn::demo
{

// The demonstration's transports: the application's own, except that the
// system MIDI transport runs on a simulated MIDI service with a Cantor 8 on
// a MIDI cable and, listed ahead of it, a synthesiser that never answers
// and sends active sensing. The Weft transport finds one device in-process:
// a Cantor(k) with a DI-RUZEZ card (FPGA 1.2) and a DE-VAR module on
// 127.0.0.2, announced by the scripted DNS-SD service, its Weft firmware
// (4.3.0.6, "Selvedge-3") told by the simulated ConMon server. The factory
// owns the services and the devices, so it must outlive every transport it
// made.
class DemoTransportFactory final : public tarn::app::TransportFactory
{
public:
    DemoTransportFactory();
    ~DemoTransportFactory() override;

    std::unique_ptr<CMidiInterface> makeMidiPort(tarn::Clock& clock) override;
    std::unique_ptr<CWeftTransport> makeMidiWeft() override;

    tarn::sim::SimSysExDevice& midiCantor() { return m_Cantor; }
    tarn::sim::SimMidiSystem& midiSystem() { return m_Midi; }
    tarn::sim::SimWeftDevice& weftDevice() { return m_Weft; }

private:
    tarn::sim::SimSysExDevice m_Cantor;
    tarn::sim::SimMidiSystem m_Midi;
    tarn::sim::SimDnsSd m_DnsSd;
    tarn::sim::SimConMonThread m_ConMon;
    tarn::sim::SimWeftDevice m_Weft;
};

} // namespace tarn::demo
