#include "app/scan/TransportFactory.h"

#include "device/MidiHal.h"
#include "device/MixerAPI.h"
#include "device/MidiPort.h"
#include "platform/midi/MidiSystem.h"
#include "weft_transport/MidiWeft.h"

namespace tarn::app
{

namespace
{

TransportFactory& systemFactory()
{
    static TransportFactory f;
    return f;
}
tarn::ServiceSlot<TransportFactory> slot{systemFactory};

} // namespace

std::unique_ptr<CMixerAPI> TransportFactory::makeMixer() { return std::make_unique<CMixerAPI>(); }

std::unique_ptr<CMidiHal> TransportFactory::makeMidiHal()
{
    auto hal = std::make_unique<CMidiHal>();
    hal->SetMixer(makeMixer());
    return hal;
}

std::unique_ptr<CMidiInterface> TransportFactory::makeMidiPort()
{
    return std::make_unique<CMidiPort>(tarn::midi::systemMidi());
}

std::unique_ptr<CWeftTransport> TransportFactory::makeMidiWeft() { return std::make_unique<CMidiWeft>(); }

tarn::ServiceSlot<TransportFactory>& transportFactorySlot() { return slot; }

TransportFactory& transportFactory() { return slot.get(); }

void setTransportFactory(TransportFactory* factory) { slot.exchange(factory); }

} // namespace tarn::app
