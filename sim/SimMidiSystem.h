#pragma once

// A simulated system MIDI service for the tests and the demo: virtual input
// and output ports, some wired to simulated SysEx devices (a device on a
// MIDI cable has one of each), others unrelated. What is sent on a device's
// output reaches the device at once; what the device answers is delivered
// on the device's input, one complete message at a time, by a thread of the
// system's own, like the real service's. Ports can refuse to open, vanish,
// answer the port probe badly, and carry noise.

#include "platform/midi/MidiSystem.h"
#include "platform/midi/SinkGate.h"
#include "sim/SimSysExDevice.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarn::sim
{

class SimMidiSystem final : public tarn::midi::MidiSystem
{
public:
    // How a device answers the one-register read at 64 + k that names an
    // output (any other message reaches the device unchanged).
    enum class ProbeFault
    {
        None,
        Late,        // the right reply, after lateMs
        ElevenBytes, // a reply one byte longer (two registers)
        LowAddress,  // a reply for an address below 64
        OutOfRange,  // a reply naming an output far beyond the probed ones
        FirstOutput, // a reply naming the first output listed (64), not its own
        Silent,      // no reply
    };

    // Traffic an input carries whenever it is started; 0 turns a kind off.
    struct Noise
    {
        uint32_t activeSensingEveryMs = 0;
        uint32_t unrelatedEveryMs = 0; // notes, controllers, another maker's SysEx
    };

    struct Cable
    {
        size_t input;
        size_t output;
    };

    SimMidiSystem();
    // Stops the delivery thread. Every port opened from it must be closed first.
    ~SimMidiSystem() override;
    SimMidiSystem(const SimMidiSystem&) = delete;
    SimMidiSystem& operator=(const SimMidiSystem&) = delete;

    // The device is not owned and must outlive the system.
    Cable AddDevice(SimSysExDevice& device, const std::string& name);
    // Ports of their own (an unrelated instrument); a device may be wired to either.
    size_t AddInput(const std::string& name, SimSysExDevice* device = nullptr);
    size_t AddOutput(const std::string& name, SimSysExDevice* device = nullptr);

    void SetOpenFails(size_t port, bool fails);
    // The port leaves the lists and no longer opens; an open output refuses to send.
    void Vanish(size_t port);
    void SetProbeFault(size_t outputPort, ProbeFault fault, uint32_t lateMs = 1500);
    void SetNoise(size_t inputPort, const Noise& noise);

    // Opens asked of a port (also the refused ones).
    size_t OpenAttempts(size_t port) const;
    // Messages sent on an output port.
    std::vector<std::vector<uint8_t>> Sent(size_t outputPort) const;
    // Messages delivered to sinks from an input port (noise included).
    size_t Delivered(size_t inputPort) const;
    // Inputs started and not yet stopped, and outputs open.
    size_t StartedInputs() const;
    size_t OpenOutputs() const;
    std::string Identifier(size_t port) const;
    // Whether messages sent are kept for Sent() (they are unless turned
    // off): a long run, as the demo's, would keep every packet.
    void KeepSent(bool keep);
    // Passes of the delivery thread's loop so far: a test bounds them to
    // show that the thread sleeps while nothing is due.
    size_t Wakeups() const { return m_nWakeups.load(); }

    std::vector<tarn::midi::PortInfo> inputs() override;
    std::vector<tarn::midi::PortInfo> outputs() override;
    std::unique_ptr<tarn::midi::MidiInput> openInput(const std::string& identifier,
                                                     tarn::midi::InputSink& sink) override;
    std::unique_ptr<tarn::midi::MidiOutput> openOutput(const std::string& identifier) override;

private:
    class Input;
    class Output;
    struct Instance;

    struct Port
    {
        std::string name;
        std::string identifier;
        bool isInput = false;
        SimSysExDevice* device = nullptr;
        bool openFails = false;
        bool vanished = false;
        ProbeFault probeFault = ProbeFault::None;
        uint32_t lateMs = 0;
        Noise noise;
        uint64_t nextActiveSensingMs = 0;
        uint64_t nextUnrelatedMs = 0;
        size_t unrelatedStep = 0;
        size_t openAttempts = 0;
        size_t delivered = 0;
        std::vector<std::vector<uint8_t>> sent;
        // Cutting the device's bytes into messages.
        std::vector<uint8_t> partial;
        bool inSysEx = false;
        std::vector<std::shared_ptr<Instance>> started;
    };

    size_t AddPort(const std::string& name, bool isInput, SimSysExDevice* device);
    Port* FindOpenable(const std::string& identifier, bool isInput);
    std::vector<tarn::midi::PortInfo> List(bool isInput);
    bool Send(size_t port, const uint8_t* bytes, size_t length);
    void Start(const std::shared_ptr<Instance>& instance);
    void Stop(const std::shared_ptr<Instance>& instance);
    void Cut(Port& port, const uint8_t* bytes, size_t length, std::vector<std::vector<uint8_t>>& out);
    void Run();
    // Wakes the delivery thread: a device has queued bytes, an input started.
    void Kick();

    mutable std::mutex m_Lock;
    std::vector<Port> m_Ports;
    size_t m_nOpenOutputs = 0;
    bool m_bQuit = false;
    bool m_bKeepSent = true;
    // The delivery thread sleeps on this until kicked or a timed event is
    // due. Its lock is taken alone (a device's listener takes it under the
    // device's lock, while the thread takes device locks under m_Lock).
    std::mutex m_KickLock;
    std::condition_variable m_Wake;
    bool m_bKicked = false;
    std::atomic<size_t> m_nWakeups{0};
    std::thread m_Thread;
};

} // namespace tarn::sim
