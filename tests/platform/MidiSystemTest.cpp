// The system MIDI service on the framework's backend. This machine may have
// no sound hardware at all: then the lists are empty, which is no failure.
#include "platform/midi/MidiSystem.h"
#include "platform/midi/SinkGate.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

class NoSink final : public tarn::midi::InputSink
{
public:
    void midiMessageReceived(const tarn::midi::MidiInput&, const uint8_t*, size_t) override {}
};

TEST(SystemMidi, ListsPortsAndRefusesOnesThatDoNotExist)
{
    auto& midi = tarn::midi::systemMidi();
    const auto inputs = midi.inputs();
    const auto outputs = midi.outputs();
    for (const auto& p : inputs)
        EXPECT_FALSE(p.identifier.empty()) << p.name;
    for (const auto& p : outputs)
        EXPECT_FALSE(p.identifier.empty()) << p.name;
    // Listing again gives the same ports.
    EXPECT_EQ(midi.inputs().size(), inputs.size());
    EXPECT_EQ(midi.outputs().size(), outputs.size());

    NoSink sink;
    EXPECT_EQ(midi.openInput("no such port", sink), nullptr);
    EXPECT_EQ(midi.openOutput("no such port"), nullptr);
    EXPECT_EQ(midi.openOutput(std::string("\xff\xfe", 2)), nullptr); // not UTF-8
    EXPECT_EQ(&tarn::midi::systemMidi(), &midi);
}

// The gate both backends deliver through: nothing reaches the sink before
// the input is started or after it is stopped.
TEST(SinkGate, DeliversOnlyBetweenOpenAndClose)
{
    struct Source final : tarn::midi::MidiInput
    {
        void start() override {}
        void stop() override {}
    } source;
    struct Sink final : tarn::midi::InputSink
    {
        void midiMessageReceived(const tarn::midi::MidiInput& from, const uint8_t* bytes, size_t length) override
        {
            EXPECT_EQ(&from, expected);
            messages.emplace_back(bytes, bytes + length);
        }
        const tarn::midi::MidiInput* expected = nullptr;
        std::vector<std::vector<uint8_t>> messages;
    } sink;
    sink.expected = &source;
    tarn::midi::SinkGate gate(source, sink);
    const uint8_t note[] = { 0x90, 0x40, 0x7F };
    const std::vector<uint8_t> noteBytes(note, note + 3);

    gate.deliver(note, 3);
    EXPECT_TRUE(sink.messages.empty()) << "delivered before open";

    gate.open();
    gate.deliver(note, 3);
    gate.deliver(note, 0); // an empty message is no message
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0], noteBytes);

    gate.close();
    gate.deliver(note, 3);
    EXPECT_EQ(sink.messages.size(), 1u) << "delivered after close";

    // A restarted input delivers again.
    gate.open();
    gate.deliver(note, 3);
    EXPECT_EQ(sink.messages.size(), 2u);
    gate.close();
}

} // namespace
