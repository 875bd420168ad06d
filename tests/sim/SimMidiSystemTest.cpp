// The simulated MIDI service's delivery thread sleeps until something is
// due: bytes from a device, an input's start, or noise. Its passes are
// bounded over a stretch of real time; a loaded machine only gives it fewer.
#include "sim/SimMidiSystem.h"
#include "sim/SimSysExDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <thread>

namespace
{

using tarn::sim::SimMidiSystem;
using tarn::sim::SimSysExDevice;

class CountingSink final : public tarn::midi::InputSink
{
public:
    void midiMessageReceived(const tarn::midi::MidiInput&, const uint8_t*, size_t) override { ++received; }
    std::atomic<size_t> received{0};
};

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done())
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(SimMidiSystem, TheDeliveryThreadWakesOnlyForWhatIsDue)
{
    struct Case
    {
        const char* what;
        SimMidiSystem::Noise noise;
        // Noise messages to wait for (none: a stretch of idle time).
        size_t messages;
    };
    const Case cases[] = {
        {"an idle started input", {0, 0}, 0},
        {"active sensing every 40 ms", {40, 0}, 6},
        {"unrelated traffic every 25 ms", {0, 25}, 8},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        SimSysExDevice device{SimSysExDevice::Cantor8()};
        SimMidiSystem midi;
        const auto cable = midi.AddDevice(device, "Cantor");
        midi.SetNoise(cable.input, c.noise);
        CountingSink sink;
        auto input = midi.openInput(midi.Identifier(cable.input), sink);
        ASSERT_NE(input, nullptr);
        // The thread's first pass, before anything is started.
        ASSERT_TRUE(waitUntil([&] { return midi.Wakeups() >= 1; }, std::chrono::seconds(10)));
        const size_t before = midi.Wakeups();

        input->start();
        // Idle, nothing may wake it, so only a stretch of time can show it:
        // 200 ms, five times the longer noise period here, catches a thread
        // that wakes at either period (or oftener) beyond the slack below.
        if (c.messages == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        else
            ASSERT_TRUE(waitUntil([&] { return sink.received >= c.messages; }, std::chrono::seconds(20)));
        const size_t delivered = sink.received;
        const size_t passes = midi.Wakeups() - before;
        input->stop();

        // One pass for the start and one per noise message falls due; a
        // little slack for a message that was due as the count was read.
        EXPECT_LE(passes, delivered + 3) << delivered << " messages delivered";
        if (c.messages == 0)
            EXPECT_EQ(delivered, 0u);
    }
}

} // namespace
