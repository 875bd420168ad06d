/*
 * Tests CMidiPort, the transport over the system MIDI service, against a simulated service whose
 * devices answer SysEx probes. GetNumberOfConnections runs the search: it opens the outputs and
 * inputs that pass the device-name filter, sends each probed output a one-register read at its own
 * address from 64 up, waits up to kSearchBudgetMs for replies, pairs an input with the output its
 * reply names, and closes the probe ports. Start then opens a pair, Service and Write move bytes,
 * and Stop closes it. The rig's member order makes the port go before the service and the devices.
 */
#include "tests/device/MidiPortTestSupport.h"

#include "device/MidiDevice.h"
#include "tests/common/CapturingLogger.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stop_token>
#include <string>

namespace
{

using tarn::sim::SimMidiSystem;
using tarn::sim::SimSysExDevice;
using tarn::test::ProbeAddresses;
using ProbeFault = SimMidiSystem::ProbeFault;

class MidiPortTest : public ::testing::Test, protected tarn::test::MidiPortRig
{
protected:
    std::string ConnectionName(uint16_t index, uint32_t size = 256)
    {
        std::vector<char> buffer(size, 'x');
        if (!port->GetConnectionName(index, buffer.data(), size))
            return "<none>";
        return buffer.data();
    }

    tarn::test::CapturingLogger logger;
};

TEST_F(MidiPortTest, PairsTheInputWithTheOutputItsDeviceAnswered)
{
    // The synth's output is added first and so takes probe address 64; the device's output, index
    // 1, is probed at 65.
    const size_t synth = midi.AddOutput("Synth");
    const auto cable = midi.AddDevice(cantor, "Cantor 8 MIDI");

    ASSERT_EQ(port->GetNumberOfConnections(), 1);
    EXPECT_EQ(ProbeAddresses(midi.Sent(synth)), std::vector<int>{64});
    EXPECT_EQ(ProbeAddresses(midi.Sent(cable.output)), std::vector<int>{65});
    EXPECT_TRUE(logger.contains("Open MidiIn [Cantor 8 MIDI]"));
    EXPECT_TRUE(logger.contains("Open MidiOut [Synth]"));
    EXPECT_TRUE(logger.contains("Open MidiOut [Cantor 8 MIDI]"));
    // Input 0 is the device's own input, paired with output 1, the one whose probe it answered.
    EXPECT_TRUE(logger.contains("CMidiPort Found Input [0] Output [1]"));
    // The probe ports are closed after the search; the connection is not started.
    EXPECT_EQ(midi.StartedInputs(), 0u);
    EXPECT_EQ(midi.OpenOutputs(), 0u);
    EXPECT_FALSE(port->IsOpen(0));
    EXPECT_EQ(ConnectionName(0), "Cantor 8 MIDI");
    EXPECT_EQ(port->GetInterfaceType(), INTERFACE_TYPE_PORT);

    // The device behind the connection answers through it.
    CMidiDevice device;
    // Open starts connection 0 itself and reads the device's registers through it; register 1
    // holds the value the simulated Cantor 8 reports.
    ASSERT_TRUE(device.Open(port.get(), 0));
    EXPECT_TRUE(port->IsOpen(0));
    EXPECT_EQ(device.m_Registers[1], 39);
}

TEST_F(MidiPortTest, PortsThatFailToOpenAreLoggedAndAFailedOutputKeepsItsIndex)
{
    const size_t brokenOut = midi.AddOutput("Broken Out");
    const size_t brokenIn = midi.AddInput("Broken In");
    midi.SetOpenFails(brokenOut, true);
    midi.SetOpenFails(brokenIn, true);
    const auto cable = midi.AddDevice(cantor, "Cantor");

    // The broken ports are logged and skipped, and only the device's pair remains.
    ASSERT_EQ(port->GetNumberOfConnections(), 1);
    EXPECT_TRUE(logger.contains("Open MidiOut [Broken Out] FAILED!"));
    EXPECT_TRUE(logger.contains("Open MidiIn [Broken In] FAILED!"));
    // The output that failed to open still used up index 0 and address 64, so the device's output
    // is probed at 65 and logged as output 1, while the log gives the input as 0.
    EXPECT_EQ(ProbeAddresses(midi.Sent(cable.output)), std::vector<int>{65});
    EXPECT_TRUE(logger.contains("CMidiPort Found Input [0] Output [1]"));
    EXPECT_EQ(ConnectionName(0), "Cantor");
}

// Every kind of bad reply in one search (the budget is spent once): only the
// device that answers properly is paired, with its own output.
TEST_F(MidiPortTest, BadOrLateRepliesPairNothing)
{
    // Each case pairs a fault the simulated output applies to its reply with the name given to
    // that device.
    struct Case
    {
        ProbeFault fault;
        const char* name;
    };
    const Case cases[] = {
        {ProbeFault::ElevenBytes, "eleven bytes"},
        {ProbeFault::LowAddress, "address below 64"},
        {ProbeFault::OutOfRange, "address beyond the probes"},
        {ProbeFault::Late, "late"},
        {ProbeFault::Silent, "silent"},
        {ProbeFault::FirstOutput, "naming the output that failed to open"},
    };
    // Output 0 (probe address 64) fails to open, so it was never probed.
    midi.SetOpenFails(midi.AddOutput("Broken Out"), true);
    // The output index of each faulty device, in the order added, for checking their probe
    // addresses at the end.
    std::vector<size_t> outputs;
    for (const auto& c : cases)
    {
        moreDevices.push_back(std::make_unique<SimSysExDevice>(SimSysExDevice::Cantor16()));
        const auto cable = midi.AddDevice(*moreDevices.back(), c.name);
        midi.SetProbeFault(cable.output, c.fault);
        outputs.push_back(cable.output);
    }
    // The good device's input is input 6 and its output is output 7, since the broken output took
    // output 0 and had no input beside it.
    midi.AddDevice(duma, "good");

    const uint32_t began = tarn::nowMs();
    ASSERT_EQ(port->GetNumberOfConnections(), 1);
    // Silent and late devices keep the search waiting for its whole budget, but the wait ends
    // within 400 ms after it.
    EXPECT_GE(tarn::nowMs() - began, CMidiPort::kSearchBudgetMs);
    EXPECT_LT(tarn::nowMs() - began, CMidiPort::kSearchBudgetMs + 400);
    EXPECT_EQ(ConnectionName(0), "good");
    EXPECT_EQ(logger.count("CMidiPort Found Input [6] Output [7]"), 1);
    // No other Found line was logged, so no faulty reply paired anything.
    for (const auto& line : logger.lines())
        if (line.startsWith("CMidiPort Found"))
            EXPECT_EQ(line, "CMidiPort Found Input [6] Output [7]");
    // Every bad device did get its probe, after the broken output's address.
    for (size_t k = 0; k < outputs.size(); ++k)
        EXPECT_EQ(ProbeAddresses(midi.Sent(outputs[k])), std::vector<int>{static_cast<int>(64 + 1 + k)});
}

// A quit during the search: the wait for replies that will never come ends
// once the stop is asked for, short of the search's budget, with the probe
// sent and nothing left open.
TEST_F(MidiPortTest, AStopEndsTheSearchsWaitBeforeItsBudget)
{
    const auto cable = midi.AddDevice(cantor, "Cantor");
    midi.SetProbeFault(cable.output, ProbeFault::Silent);
    std::stop_source quit;
    // The stop is asked for before the call, so the search sends its probe and then stops waiting
    // at once.
    quit.request_stop();
    const uint32_t began = tarn::nowMs();
    // The token lets the search end its wait early; it then reports no connections.
    EXPECT_EQ(port->GetNumberOfConnections(quit.get_token()), 0);
    EXPECT_LT(tarn::nowMs() - began, CMidiPort::kSearchBudgetMs);
    // Exactly one message, the probe, went out before the search ended.
    EXPECT_EQ(midi.Sent(cable.output).size(), 1u);
    EXPECT_FALSE(port->IsOpen(0));
}

TEST_F(MidiPortTest, WithoutOutputsNothingOpensAndTheNextCallSearchesAgain)
{
    const size_t keyboard = midi.AddInput("Keyboard");
    // With no output to probe, the input is never opened and the count stays 0, so the result is
    // not kept and the next call searches again.
    EXPECT_EQ(port->GetNumberOfConnections(), 0);
    EXPECT_EQ(midi.OpenAttempts(keyboard), 0u);

    midi.AddDevice(cantor, "Cantor");
    // The second search opens the keyboard input once, now that there is an output to probe.
    EXPECT_EQ(port->GetNumberOfConnections(), 1);
    EXPECT_EQ(midi.OpenAttempts(keyboard), 1u);
}

TEST_F(MidiPortTest, ASecondCallReturnsTheCountWithoutProbing)
{
    const auto cable = midi.AddDevice(cantor, "Cantor");
    ASSERT_EQ(port->GetNumberOfConnections(), 1);
    // The count from the first search is returned again: still one probe sent, one open of the
    // input and one read request on the device.
    EXPECT_EQ(port->GetNumberOfConnections(), 1);
    EXPECT_EQ(midi.Sent(cable.output).size(), 1u);
    EXPECT_EQ(midi.OpenAttempts(cable.input), 1u);
    EXPECT_EQ(cantor.readRequests().size(), 1u);
}

TEST_F(MidiPortTest, ServiceTakesAtMostTheCapacityAndLeavesTheRest)
{
    midi.AddDevice(cantor, "Cantor");
    ASSERT_EQ(port->GetNumberOfConnections(), 1);
    ASSERT_TRUE(port->Start(0));

    std::vector<uint8_t> message(250);
    // A 250-byte SysEx message whose data bytes stay below 0x80, framed by 0xF0 and 0xF7.
    for (size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<uint8_t>(i & 0x7F);
    message.front() = 0xF0;
    message.back() = 0xF7;
    cantor.Inject(message);

    uint8_t buffer[300];
    uint32_t n = 0;
    // The service delivers on its own thread, so the test polls until the first bytes arrive; a
    // capacity of 100 takes exactly 100.
    ASSERT_TRUE(tarn::test::WaitFor([&] { return port->Service(0, buffer, 100, &n) && n != 0; }));
    EXPECT_EQ(n, 100u);
    EXPECT_EQ(0, std::memcmp(buffer, message.data(), 100));
    // The remaining 150 bytes stayed queued and come out on the next call with room for 300.
    ASSERT_TRUE(port->Service(0, buffer, sizeof buffer, &n));
    EXPECT_EQ(n, 150u);
    EXPECT_EQ(0, std::memcmp(buffer, message.data() + 100, 150));
    ASSERT_TRUE(port->Service(0, buffer, sizeof buffer, &n));
    EXPECT_EQ(n, 0u);

    // Out of range, or stopped: no FIFO to take from.
    EXPECT_FALSE(port->Service(1, buffer, sizeof buffer, &n));
    ASSERT_TRUE(port->Stop(0));
    EXPECT_FALSE(port->Service(0, buffer, sizeof buffer, &n));
    // Unlike CMidiHal, Stop on an index that does not exist returns false.
    EXPECT_FALSE(port->Stop(1));
}

TEST_F(MidiPortTest, AVanishedPortMakesStartFailWithNothingLeftOpen)
{
    const auto cable = midi.AddDevice(cantor, "Cantor");
    ASSERT_EQ(port->GetNumberOfConnections(), 1);
    ASSERT_TRUE(port->Start(0));
    ASSERT_TRUE(port->Stop(0));

    // The input goes: the output that Start opened is closed again.
    midi.Vanish(cable.input);
    EXPECT_FALSE(port->Start(0));
    EXPECT_FALSE(port->IsOpen(0));
    EXPECT_EQ(midi.OpenOutputs(), 0u);
    EXPECT_EQ(midi.StartedInputs(), 0u);
    // Three opens of the output: one for the probe, one for the first Start and one for the Start
    // that failed.
    EXPECT_EQ(midi.OpenAttempts(cable.output), 3u);
    EXPECT_FALSE(port->Start(1));
}

TEST_F(MidiPortTest, AVanishedOutputMakesStartFail)
{
    const auto cable = midi.AddDevice(cantor, "Cantor");
    ASSERT_EQ(port->GetNumberOfConnections(), 1);
    // With the output gone, Start fails before any input is started.
    midi.Vanish(cable.output);
    EXPECT_FALSE(port->Start(0));
    EXPECT_FALSE(port->IsOpen(0));
    EXPECT_EQ(midi.StartedInputs(), 0u);
}

TEST_F(MidiPortTest, WriteIsTrueOnlyWithAnOpenOutput)
{
    const auto cable = midi.AddDevice(cantor, "Cantor");
    ASSERT_EQ(port->GetNumberOfConnections(), 1);
    const uint8_t bytes[] = {0xF0, 0x00, 0x66, 0x2B, 0x68, 0x04, 0x3C, 0xF7};

    // Writes go through only while the connection is started; index 1 and the stopped connection
    // are refused.
    EXPECT_FALSE(port->Write(0, bytes, sizeof bytes)); // never started
    ASSERT_TRUE(port->Start(0));
    EXPECT_TRUE(port->Write(0, bytes, sizeof bytes));
    EXPECT_FALSE(port->Write(1, bytes, sizeof bytes));
    ASSERT_TRUE(port->Stop(0));
    EXPECT_FALSE(port->Write(0, bytes, sizeof bytes));
    EXPECT_EQ(midi.Sent(cable.output).size(), 2u); // the probe and the one write
}

TEST_F(MidiPortTest, TheDeviceNameFiltersThePortsAndNamesAreCutToTheirBuffers)
{
    const size_t synthOut = midi.AddOutput("Synth");
    const size_t synthIn = midi.AddInput("Synth");
    const auto cable = midi.AddDevice(cantor, "Tarn Cantor 8 MIDI");
    // A port passes when its name includes "Cantor", as the device's does, so the synth's ports
    // are never opened.
    port->SetDeviceName("Cantor");

    ASSERT_EQ(port->GetNumberOfConnections(), 1);
    EXPECT_EQ(midi.OpenAttempts(synthOut), 0u);
    EXPECT_EQ(midi.OpenAttempts(synthIn), 0u);
    // k counts only the outputs that passed the filter.
    EXPECT_EQ(ProbeAddresses(midi.Sent(cable.output)), std::vector<int>{64});

    // A 5-byte buffer yields the four characters "Tarn" and a terminator, and a 1-byte buffer only
    // the terminator.
    EXPECT_EQ(ConnectionName(0, 5), "Tarn");
    EXPECT_EQ(ConnectionName(0, 1), "");
    EXPECT_EQ(ConnectionName(1), "<none>");
    char one = 'x';
    // A zero-sized buffer has no room even for the terminator, so the call fails.
    EXPECT_FALSE(port->GetConnectionName(0, &one, 0));

    // A name longer than the transport keeps is cut, not overrun; it matches nothing here.
    const std::string longName(1000, 'C');
    // A second transport on the same service, filtered by a thousand-character name that no port
    // has.
    auto other = std::make_unique<CMidiPort>(midi);
    other->SetDeviceName(longName.c_str());
    EXPECT_EQ(other->GetNumberOfConnections(), 0);
}

// Probe addresses from 224 up would read as the long form: output 160 and
// later ones are logged and not probed, output 159 is still probed at 223.
TEST_F(MidiPortTest, OnlyTheFirst160OutputsAreProbed)
{
    // The 159 plain outputs take indexes 0 to 158, putting the Cantor output at 159 and the Duma
    // output at 160.
    for (int i = 0; i < 159; ++i)
        midi.AddOutput("Out " + std::to_string(i));
    const auto last = midi.AddDevice(cantor, "Cantor");
    const auto beyond = midi.AddDevice(duma, "Duma");

    ASSERT_EQ(port->GetNumberOfConnections(), 1);
    EXPECT_EQ(ProbeAddresses(midi.Sent(last.output)), std::vector<int>{223});
    EXPECT_TRUE(midi.Sent(beyond.output).empty());
    // The output past the limit is not even opened.
    EXPECT_EQ(midi.OpenAttempts(beyond.output), 0u);
    EXPECT_TRUE(logger.contains("CMidiPort Not Probing MidiOut [Duma]"));
    EXPECT_EQ(ConnectionName(0), "Cantor");
}

TEST_F(MidiPortTest, PortNamesAreEscapedInTheLog)
{
    // A newline in a port name could start a line of its own in the log; it is written as \x0a
    // inside the one line instead.
    midi.AddOutput("Evil\nOpen MidiOut [forged]");
    midi.AddInput("In");
    // No device answers, so the search pairs nothing.
    EXPECT_EQ(port->GetNumberOfConnections(), 0);
    EXPECT_TRUE(logger.contains("Open MidiOut [Evil\\x0aOpen MidiOut [forged]]"));
    EXPECT_FALSE(logger.contains("Open MidiOut [forged]"));
}

} // namespace
