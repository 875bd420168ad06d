/*
 * Supplies the default transport factory behind a process-wide service slot, along with its makers
 * for driver connections and MIDI transports. The Weft warning callback sits behind a mutex
 * because the application sets it while a scan thread copies it into transport options.
 */
#include "app/scan/TransportFactory.h"

#include "device/MidiHal.h"
#include "device/MixerAPI.h"
#include "device/MidiPort.h"
#include "platform/midi/MidiSystem.h"

namespace tarn::app
{

namespace
{

TransportFactory& systemFactory()
{
    // A function-local static is built on first use, so the slot's fallback factory exists
    // whenever the slot asks for it.
    static TransportFactory f;
    return f;
}
tarn::ServiceSlot<TransportFactory> slot{systemFactory};

} // namespace

std::unique_ptr<CMixerAPI> TransportFactory::makeMixer(tarn::driver::DriverUserClient& driver)
{
    return std::make_unique<CMixerAPI>(driver);
}

std::unique_ptr<CMidiHal> TransportFactory::makeMidiHal(tarn::driver::DriverUserClient& driver)
{
    auto hal = std::make_unique<CMidiHal>();
    // The call goes through the virtual makeMixer, so a derived factory's driver connection ends
    // up inside the HAL it owns.
    hal->SetMixer(makeMixer(driver));
    return hal;
}

std::unique_ptr<CMidiInterface> TransportFactory::makeMidiPort(tarn::Clock& clock)
{
    return std::make_unique<CMidiPort>(tarn::midi::systemMidi(), clock);
}

void TransportFactory::setWeftWarning(WeftWarning warning)
{
    const std::lock_guard<std::mutex> hold(m_WarningLock);
    m_Warning = std::move(warning);
}

CMidiWeft::Options TransportFactory::weftOptions() const
{
    CMidiWeft::Options options;
    options.memory = m_WeftMemory;
    // Only the callback is copied under the lock; the run memory is one shared object for every
    // Weft transport this factory makes.
    const std::lock_guard<std::mutex> hold(m_WarningLock);
    options.postWarning = m_Warning;
    return options;
}

std::unique_ptr<CWeftTransport> TransportFactory::makeMidiWeft() { return std::make_unique<CMidiWeft>(weftOptions()); }

tarn::ServiceSlot<TransportFactory>& transportFactorySlot() { return slot; }

TransportFactory& transportFactory() { return slot.get(); }

void setTransportFactory(TransportFactory* factory) { slot.exchange(factory); }

} // namespace tarn::app
