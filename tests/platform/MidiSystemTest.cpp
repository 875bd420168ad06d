// The system MIDI service on the framework's backend. This machine may have
// no sound hardware at all: then the lists are empty, which is no failure.
#include "platform/midi/MidiSystem.h"

#include <gtest/gtest.h>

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

} // namespace
