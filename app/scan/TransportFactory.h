#pragma once

#include "base/Service.h"
#include "weft_transport/MidiWeft.h"

#include <functional>
#include <memory>
#include <mutex>

class CMixerAPI;
class CMidiHal;
class CMidiInterface;
class CWeftTransport;

namespace tarn
{
class Clock;
}

namespace tarn::driver
{
class DriverUserClient;
}

namespace tarn::app
{

// Makes the driver connections and the remote transports that a device scan
// uses, so that a transport of another kind plugs in here without a change
// to the scan. A transport that does not exist on this system is nullptr,
// and the scan then skips its phase.
class TransportFactory
{
public:
    virtual ~TransportFactory() = default;

    // A driver connection through driver, not yet opened: the PCI Express
    // phase's, and the one each driver MIDI transport owns.
    virtual std::unique_ptr<CMixerAPI> makeMixer(tarn::driver::DriverUserClient& driver);
    // A driver MIDI transport owning a new driver connection of makeMixer
    // (not yet opened, no connections yet).
    virtual std::unique_ptr<CMidiHal> makeMidiHal(tarn::driver::DriverUserClient& driver);
    // The system MIDI service's transport, whose search waits on clock.
    virtual std::unique_ptr<CMidiInterface> makeMidiPort(tarn::Clock& clock);
    // The Weft network's transport (the records and the compatibility rule
    // come with it).
    virtual std::unique_ptr<CWeftTransport> makeMidiWeft();

    // Shows the Weft compatibility warning (title, text). It is called on
    // the thread that judged, maybe inside a library callback, so it may
    // only hand the box on to the application's message thread.
    using WeftWarning = std::function<void(const juce::String& title, const juce::String& text)>;
    // The application's way to show the warning, for the transports made
    // from now on; unset, the warning is only logged.
    void setWeftWarning(WeftWarning warning);

protected:
    // The Weft transport's settings as the application wants them: the
    // compatibility warning goes to the application's WeftWarning, and a
    // device is warned of once in the factory's life, whichever transport
    // judged.
    CMidiWeft::Options weftOptions() const;

private:
    std::shared_ptr<tarn::weft::WeftRunMemory> m_WeftMemory = std::make_shared<tarn::weft::WeftRunMemory>();
    mutable std::mutex m_WarningLock; // set on the message thread, read by a scan's
    WeftWarning m_Warning;
};

// The process-wide factory: the installed one, or the system's own.
tarn::ServiceSlot<TransportFactory>& transportFactorySlot();
TransportFactory& transportFactory();
// Installs a factory (nullptr restores the system's own). The caller keeps ownership.
void setTransportFactory(TransportFactory* factory);

// Installs a factory for the life of a scope, then restores the previous one.
class ScopedTransportFactory : public tarn::ScopedService<TransportFactory>
{
public:
    explicit ScopedTransportFactory(TransportFactory& f)
        : tarn::ScopedService<TransportFactory>(transportFactorySlot(), f) {}
};

} // namespace tarn::app
