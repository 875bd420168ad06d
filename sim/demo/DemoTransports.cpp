#include "DemoTransports.h"

#include "device/DeviceIdentity.h"
#include "device/DeviceRegisters.h"
#include "device/MidiPort.h"
#include "sim/dnssd/SimWeftPresence.h"
#include "weft_transport/MidiWeft.h"

namespace tarn::demo
{

namespace
{

constexpr uint32_t kSynthActiveSensingMs = 300;

} // namespace

DemoTransportFactory::DemoTransportFactory()
    : m_Cantor(tarn::sim::SimSysExDevice::Cantor8(0, 31)), m_DnsSd(tarn::sim::SimDnsSd::Mode::Shared),
      m_Weft("127.0.0.2", tarn::sim::SimSysExDevice::CantorK(21))
{
    // Serial fields B, A and the number's two parts; the firmware's date.
    m_Cantor.SetRegisters(REG_SERIAL_B, {27, 0x09, 0x4C, 0x01});
    const uint16_t date = tarn::device::firmwareDateWord(2022, 2, 14);
    m_Cantor.SetRegister(REG_DATE_LO, date & 0xFF);
    m_Cantor.SetRegister(REG_DATE_HI, date >> 8);

    // The demo runs long: the simulators keep none of their test records.
    m_Midi.KeepSent(false);
    m_Cantor.keepReceived(false);
    m_Weft.device().keepReceived(false);

    m_Midi.AddOutput("Lumen Synth MIDI 1");
    const size_t synthIn = m_Midi.AddInput("Lumen Synth MIDI 1");
    m_Midi.SetNoise(synthIn, {kSynthActiveSensingMs, 0});
    m_Midi.AddDevice(m_Cantor, "Cantor 8 MIDI 1");

    tarn::sim::SimWeftDevice::MakeCantorKWithCard(m_Weft.device(), 1, 2);
    tarn::sim::WeftPresence presence;
    presence.name = "Cantor-K-Stage";
    presence.address = "127.0.0.2";
    tarn::sim::publishWeftDevice(m_DnsSd, presence);
}

DemoTransportFactory::~DemoTransportFactory() = default;

std::unique_ptr<CMidiInterface> DemoTransportFactory::makeMidiPort(tarn::Clock& clock)
{
    return std::make_unique<CMidiPort>(m_Midi, clock);
}

std::unique_ptr<CWeftTransport> DemoTransportFactory::makeMidiWeft()
{
    CMidiWeft::Options options = weftOptions();
    options.conmonPort = m_ConMon.port();
    // Everything answers at once in-process: shorter pumps keep the scan quick.
    options.browseMs = 300;
    options.deviceMs = 300;
    options.conmonMs = 200;
    return std::make_unique<CMidiWeft>(options);
}

} // namespace tarn::demo
