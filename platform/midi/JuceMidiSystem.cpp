// The system MIDI service on the framework's MIDI classes (ALSA on Linux).
// The framework's input calls a callback of its own; the adapter turns that
// into our sink, behind a gate that makes stop() final.
#include "platform/midi/MidiSystem.h"
#include "platform/midi/SinkGate.h"

#include "base/Text.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <climits>

namespace tarn::midi
{

namespace
{

// Copies each device's name and identifier in the framework's order. An empty device array gives
// an empty list.
std::vector<PortInfo> toPorts(const juce::Array<juce::MidiDeviceInfo>& devices)
{
    std::vector<PortInfo> ports;
    ports.reserve(static_cast<size_t>(devices.size()));
    for (const auto& d : devices)
        ports.push_back({d.name.toStdString(), d.identifier.toStdString()});
    return ports;
}

class JuceInput final : public MidiInput, private juce::MidiInputCallback
{
public:
    // The gate starts closed, so nothing reaches the sink until start().
    explicit JuceInput(InputSink& sink) : m_Gate(*this, sink) {}
    ~JuceInput() override
    {
        // stop() closes the gate before the device is released. Its null check also covers an
        // input whose open() failed.
        stop();
        m_pInput.reset();
    }

    bool open(const juce::String& identifier)
    {
        // The framework calls handleIncomingMidiMessage on this object from its own thread, so the
        // object must exist before the device is opened.
        m_pInput = juce::MidiInput::openDevice(identifier, this);
        return m_pInput != nullptr;
    }

    void start() override
    {
        // The gate opens before the device starts, so the first messages the device delivers are
        // not dropped.
        m_Gate.open();
        m_pInput->start();
    }

    void stop() override
    {
        // The gate first: from here on nothing reaches the sink, even if the
        // framework's thread delivers once more before its own stop.
        m_Gate.close();
        if (m_pInput != nullptr)
            m_pInput->stop();
    }

private:
    void handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message) override
    {
        const int size = message.getRawDataSize();
        // Empty messages stop here, and the gate drops zero lengths as well.
        if (size > 0)
            m_Gate.deliver(message.getRawData(), static_cast<size_t>(size));
    }

    SinkGate m_Gate;
    std::unique_ptr<juce::MidiInput> m_pInput;
};

class JuceOutput final : public MidiOutput
{
public:
    explicit JuceOutput(std::unique_ptr<juce::MidiOutput> output) : m_pOutput(std::move(output)) {}

    bool send(const uint8_t* bytes, size_t length) override
    {
        // juce::MidiMessage takes an int length, so anything over INT_MAX is refused rather than
        // cut short by the cast.
        if (bytes == nullptr || length == 0 || length > INT_MAX)
            return false;
        m_pOutput->sendMessageNow(juce::MidiMessage(bytes, static_cast<int>(length)));
        return true;
    }

private:
    std::unique_ptr<juce::MidiOutput> m_pOutput;
};

class JuceMidiSystem final : public MidiSystem
{
public:
    std::vector<PortInfo> inputs() override { return toPorts(juce::MidiInput::getAvailableDevices()); }
    std::vector<PortInfo> outputs() override { return toPorts(juce::MidiOutput::getAvailableDevices()); }

    std::unique_ptr<MidiInput> openInput(const std::string& identifier, InputSink& sink) override
    {
        const auto id = tarn::stringFromUtf8(identifier);
        if (!id)
            return nullptr;
        // The input is built before open() because the device needs it as its callback. If opening
        // fails, the unique_ptr destroys it, and the destructor's stop() copes with the missing
        // device.
        auto input = std::make_unique<JuceInput>(sink);
        if (!input->open(*id))
            return nullptr;
        return input;
    }

    std::unique_ptr<MidiOutput> openOutput(const std::string& identifier) override
    {
        const auto id = tarn::stringFromUtf8(identifier);
        if (!id)
            return nullptr;
        auto output = juce::MidiOutput::openDevice(*id);
        if (output == nullptr)
            return nullptr;
        return std::make_unique<JuceOutput>(std::move(output));
    }
};

} // namespace

MidiSystem& systemMidi()
{
    // The system is created on the first call and then shared by every caller for the rest of the
    // program.
    static JuceMidiSystem system;
    return system;
}

} // namespace tarn::midi
