// The MIDI service's thread delivers while the transport searches and while
// its connections start and stop: these runs are for ThreadSanitizer.
#include "tests/device/MidiPortTestSupport.h"

#include "device/MidiDevice.h"

#include <gtest/gtest.h>

namespace
{

using tarn::sim::SimMidiSystem;

// Active sensing and unrelated traffic every millisecond.
constexpr SimMidiSystem::Noise kNoisy{1, 1};

class MidiPortThreadTest : public ::testing::Test, protected tarn::test::MidiPortRig
{
};

TEST_F(MidiPortThreadTest, NoisyInputsDuringTheSearch)
{
    const size_t synthIn = midi.AddInput("Synth");
    midi.AddOutput("Synth");
    midi.SetNoise(synthIn, kNoisy);
    const auto cantorCable = midi.AddDevice(cantor, "Cantor");
    midi.SetNoise(cantorCable.input, kNoisy);
    const auto dumaCable = midi.AddDevice(duma, "Duma");
    midi.SetNoise(dumaCable.input, kNoisy);

    // Several searches, each on a new transport; the noisy synth input makes
    // each wait out its budget, so the MIDI thread runs against every step.
    for (int round = 0; round < 3; ++round)
    {
        port = std::make_unique<CMidiPort>(midi);
        ASSERT_EQ(port->GetNumberOfConnections(), 2) << "round " << round;
        char name[32];
        ASSERT_TRUE(port->GetConnectionName(0, name, sizeof name));
        EXPECT_STREQ(name, "Cantor");
        ASSERT_TRUE(port->GetConnectionName(1, name, sizeof name));
        EXPECT_STREQ(name, "Duma");
        EXPECT_EQ(midi.StartedInputs(), 0u);
    }
    EXPECT_GT(midi.Delivered(synthIn), 100u);
}

TEST_F(MidiPortThreadTest, NoisyInputDuringStartAndStop)
{
    const auto cable = midi.AddDevice(cantor, "Cantor");
    midi.SetNoise(cable.input, kNoisy);
    ASSERT_EQ(port->GetNumberOfConnections(), 1);

    // The device still reads its identity through the noise.
    {
        CMidiDevice device;
        ASSERT_TRUE(device.Open(port.get(), 0));
        EXPECT_EQ(device.m_Registers[1], 39);
    }

    uint8_t buffer[4096];
    uint32_t taken = 0;
    for (int i = 0; i < 300; ++i)
    {
        ASSERT_TRUE(port->Start(0));
        if (i % 3 == 0)
            tarn::sleepMs(2);
        uint32_t n = 0;
        ASSERT_TRUE(port->Service(0, buffer, sizeof buffer, &n));
        taken += n;
        ASSERT_TRUE(port->Stop(0));
    }
    EXPECT_GT(taken, 0u);
    EXPECT_EQ(midi.StartedInputs(), 0u);
    EXPECT_EQ(midi.OpenOutputs(), 0u);

    // The transport goes while its connection runs with the noise on.
    ASSERT_TRUE(port->Start(0));
    port.reset();
    EXPECT_EQ(midi.StartedInputs(), 0u);
}

} // namespace
