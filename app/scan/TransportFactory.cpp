#include "app/scan/TransportFactory.h"

#include "device/MidiHal.h"
#include "device/MixerAPI.h"
#include "device/MidiPort.h"
#include "platform/midi/MidiSystem.h"
#include "ui/Prompt.h"

#include <juce_events/juce_events.h>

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

CMidiWeft::Options TransportFactory::weftOptions() const
{
    CMidiWeft::Options options;
    options.memory = m_WeftMemory;
    // Judged on a scan or a worker, maybe inside a library callback: the box
    // waits for the message thread.
    options.postWarning = [](const juce::String& title, const juce::String& text) {
        juce::MessageManager::callAsync(
            [title, text] { tarn::prompter().showMessage(tarn::Prompter::Icon::warning, title, text); });
    };
    return options;
}

std::unique_ptr<CWeftTransport> TransportFactory::makeMidiWeft() { return std::make_unique<CMidiWeft>(weftOptions()); }

tarn::ServiceSlot<TransportFactory>& transportFactorySlot() { return slot; }

TransportFactory& transportFactory() { return slot.get(); }

void setTransportFactory(TransportFactory* factory) { slot.exchange(factory); }

} // namespace tarn::app
