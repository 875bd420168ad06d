/*
 * Builds the transport objects: a mixer, a MIDI HAL given its own mixer, a MIDI port over the
 * system MIDI, and a weft transport. transportFactory() hands callers an installed factory when
 * one is set, otherwise a static default.
 */
#include "app/TransportFactory.h"

#include "device/MidiHal.h"
#include "device/MixerAPI.h"
#include "device/MidiPort.h"
#include "platform/midi/MidiSystem.h"
#include "weft_transport/MidiWeft.h"

namespace tarn::app
{

namespace
{

// A function-local static, so the pointer starts as nullptr before its first use.
TransportFactory*& installedFactory()
{
    static TransportFactory* factory = nullptr;
    return factory;
}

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

TransportFactory& transportFactory()
{
    static TransportFactory systemFactory;
    TransportFactory* installed = installedFactory();
    return installed != nullptr ? *installed : systemFactory;
}

// Only the pointer is stored, not owned, so the factory must outlive its installation; nullptr
// restores the default.
void setTransportFactory(TransportFactory* factory) { installedFactory() = factory; }

} // namespace tarn::app
