/*
 * Simulates a system MIDI service in memory: ports live in one vector and are known everywhere by
 * their index in it, and all port state is guarded by m_Lock. Bytes sent on an output reach the
 * wired device at once, unless they form a probe that a set fault answers instead. One delivery
 * thread, started in the constructor, drains each input's device, cuts the bytes into messages and
 * adds scheduled noise. It hands every message to each started input's gate with m_Lock released.
 * Kick wakes that thread; otherwise it sleeps until noise is due, or polls each millisecond while
 * a device holds bytes back.
 */
#include "sim/SimMidiSystem.h"

#include "device/SysExCodec.h"

#include <algorithm>
#include <chrono>

namespace tarn::sim
{

namespace
{

namespace sysex = tarn::sysex;
using Bytes = std::vector<uint8_t>;

// Cap on the bytes kept for one SysEx being cut; later data bytes of a longer message are dropped,
// though its end byte still closes and delivers it.
constexpr size_t kMaxSysEx = 65536;
constexpr uint8_t kActiveSensing = 0xFE;

// What an unrelated instrument sends, in turn: a note on and off, a
// controller, another maker's SysEx, and one shaped like a probe reply but
// with another maker's id.
const Bytes kUnrelated[] = {
    {0x90, 0x3C, 0x64},
    {0x80, 0x3C, 0x00},
    {0xB0, 0x07, 0x64},
    {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7},
    {0xF0, 0x00, 0x20, 0x33, 0x72, 0x04, 0x00, 0x00, 0x00, 0xF7},
};

// Monotonic milliseconds: the noise schedules compare against this, so changes to the wall clock
// never move them.
uint64_t steadyMs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Builds a short-form reply for count registers from address, every value zero; the buffer is
// sized by ReplySize, then trimmed to the length BuildReply reports.
Bytes reply(uint16_t address, size_t count)
{
    const Bytes values(count, 0);
    Bytes r(sysex::ReplySize(count, false));
    r.resize(sysex::BuildReply(address, values.data(), count, false, r.data(), r.size()));
    return r;
}

} // namespace

// Shared by an Input and the delivery thread, which copies the shared_ptr into each delivery, so
// the Instance outlives an Input destroyed while such a delivery is still running.
struct SimMidiSystem::Instance
{
    Instance(const tarn::midi::MidiInput& source, tarn::midi::InputSink& sink, size_t p) : gate(source, sink), port(p)
    {
    }
    tarn::midi::SinkGate gate;
    // An index into m_Ports rather than a pointer, since AddPort may reallocate the vector.
    const size_t port;
};

class SimMidiSystem::Input final : public tarn::midi::MidiInput
{
public:
    Input(SimMidiSystem& system, tarn::midi::InputSink& sink, size_t port)
        : m_System(system), m_pInstance(std::make_shared<Instance>(*this, sink, port))
    {
    }
    ~Input() override { stop(); }

    // The gate is opened before the instance is registered, so the first delivery made to it finds
    // it open; a second start() does nothing.
    void start() override
    {
        if (m_bStarted)
            return;
        m_bStarted = true;
        m_pInstance->gate.open();
        m_System.Start(m_pInstance);
    }

    // The reverse order of start(): unregistered first, so later passes of the thread no longer
    // pick it up, then the gate is closed. The destructor calls this, so destroying a started
    // input also stops it.
    void stop() override
    {
        if (!m_bStarted)
            return;
        m_bStarted = false;
        m_System.Stop(m_pInstance);
        m_pInstance->gate.close();
    }

private:
    SimMidiSystem& m_System;
    std::shared_ptr<Instance> m_pInstance;
    bool m_bStarted = false; // the owner's thread only
};

class SimMidiSystem::Output final : public tarn::midi::MidiOutput
{
public:
    Output(SimMidiSystem& system, size_t port) : m_System(system), m_nPort(port) {}
    // Balances the increment in openOutput, under the same lock, so OpenOutputs() stays
    // consistent.
    ~Output() override
    {
        std::lock_guard<std::mutex> g(m_System.m_Lock);
        --m_System.m_nOpenOutputs;
    }
    bool send(const uint8_t* bytes, size_t length) override { return m_System.Send(m_nPort, bytes, length); }

private:
    SimMidiSystem& m_System;
    const size_t m_nPort;
};

// The delivery thread starts here; m_Thread is declared last in the class, so every member it
// reads is built before it runs.
SimMidiSystem::SimMidiSystem() : m_Thread([this] { Run(); }) {}

// m_bQuit is set under m_Lock, which the thread holds when it tests the flag, and the kick ends
// any wait, so the thread leaves its loop at the next test and join returns.
SimMidiSystem::~SimMidiSystem()
{
    {
        std::lock_guard<std::mutex> g(m_Lock);
        m_bQuit = true;
    }
    Kick();
    m_Thread.join();
    // The devices outlive the system: they must not call back into it.
    for (auto& p : m_Ports)
        if (p.device != nullptr)
            p.device->SetOutputListener(nullptr);
}

// The flag is set under m_KickLock, not only notified, so a kick that arrives while the thread is
// busy delivering is still seen by its next wait, which then returns at once.
void SimMidiSystem::Kick()
{
    {
        std::lock_guard<std::mutex> k(m_KickLock);
        m_bKicked = true;
    }
    m_Wake.notify_all();
}

void SimMidiSystem::KeepSent(bool keep)
{
    std::lock_guard<std::mutex> g(m_Lock);
    m_bKeepSent = keep;
}

// Inputs and outputs share one numbering, and the identifier carries the index: an input added as
// the third port becomes "sim-in-2". The device's listener kicks the delivery thread whenever it
// queues output.
size_t SimMidiSystem::AddPort(const std::string& name, bool isInput, SimSysExDevice* device)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Port p;
    p.name = name;
    p.identifier = (isInput ? "sim-in-" : "sim-out-") + std::to_string(m_Ports.size());
    p.isInput = isInput;
    p.device = device;
    if (device != nullptr)
        device->SetOutputListener([this] { Kick(); });
    m_Ports.push_back(std::move(p));
    return m_Ports.size() - 1;
}

// Two separate ports, input first; the Cable holds both indices.
SimMidiSystem::Cable SimMidiSystem::AddDevice(SimSysExDevice& device, const std::string& name)
{
    const size_t in = AddInput(name, &device);
    const size_t out = AddOutput(name, &device);
    return {in, out};
}

size_t SimMidiSystem::AddInput(const std::string& name, SimSysExDevice* device) { return AddPort(name, true, device); }

size_t SimMidiSystem::AddOutput(const std::string& name, SimSysExDevice* device)
{
    return AddPort(name, false, device);
}

void SimMidiSystem::SetOpenFails(size_t port, bool fails)
{
    std::lock_guard<std::mutex> g(m_Lock);
    m_Ports.at(port).openFails = fails;
}

// Only marks the port: it stays in m_Ports so indices stay valid, and inputs already started on it
// go on receiving.
void SimMidiSystem::Vanish(size_t port)
{
    std::lock_guard<std::mutex> g(m_Lock);
    m_Ports.at(port).vanished = true;
}

void SimMidiSystem::SetProbeFault(size_t outputPort, ProbeFault fault, uint32_t lateMs)
{
    std::lock_guard<std::mutex> g(m_Lock);
    m_Ports.at(outputPort).probeFault = fault;
    m_Ports.at(outputPort).lateMs = lateMs;
}

// Both kinds of noise fall due at once, and the kick makes the thread recompute its wake-up time;
// noise is produced only while the input has started instances.
void SimMidiSystem::SetNoise(size_t inputPort, const Noise& noise)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Port& p = m_Ports.at(inputPort);
    p.noise = noise;
    p.nextActiveSensingMs = p.nextUnrelatedMs = steadyMs();
    Kick();
}

size_t SimMidiSystem::OpenAttempts(size_t port) const
{
    std::lock_guard<std::mutex> g(m_Lock);
    return m_Ports.at(port).openAttempts;
}

std::vector<std::vector<uint8_t>> SimMidiSystem::Sent(size_t outputPort) const
{
    std::lock_guard<std::mutex> g(m_Lock);
    return m_Ports.at(outputPort).sent;
}

size_t SimMidiSystem::Delivered(size_t inputPort) const
{
    std::lock_guard<std::mutex> g(m_Lock);
    return m_Ports.at(inputPort).delivered;
}

// Counts started instances, not ports: one port started through two opened inputs counts twice.
size_t SimMidiSystem::StartedInputs() const
{
    std::lock_guard<std::mutex> g(m_Lock);
    size_t n = 0;
    for (const auto& p : m_Ports)
        n += p.started.size();
    return n;
}

size_t SimMidiSystem::OpenOutputs() const
{
    std::lock_guard<std::mutex> g(m_Lock);
    return m_nOpenOutputs;
}

std::string SimMidiSystem::Identifier(size_t port) const
{
    std::lock_guard<std::mutex> g(m_Lock);
    return m_Ports.at(port).identifier;
}

// Ports come in the order they were added, without the vanished ones.
std::vector<tarn::midi::PortInfo> SimMidiSystem::List(bool isInput)
{
    std::lock_guard<std::mutex> g(m_Lock);
    std::vector<tarn::midi::PortInfo> out;
    for (const auto& p : m_Ports)
        if (p.isInput == isInput && !p.vanished)
            out.push_back({p.name, p.identifier});
    return out;
}

std::vector<tarn::midi::PortInfo> SimMidiSystem::inputs() { return List(true); }
std::vector<tarn::midi::PortInfo> SimMidiSystem::outputs() { return List(false); }

// The caller holds m_Lock. Each match counts as an attempt, refused or not; the first port with
// that identifier and direction decides, and a refused one gives null.
SimMidiSystem::Port* SimMidiSystem::FindOpenable(const std::string& identifier, bool isInput)
{
    for (auto& p : m_Ports)
    {
        if (p.identifier != identifier || p.isInput != isInput)
            continue;
        ++p.openAttempts;
        return p.openFails || p.vanished ? nullptr : &p;
    }
    return nullptr;
}

std::unique_ptr<tarn::midi::MidiInput> SimMidiSystem::openInput(const std::string& identifier,
                                                                tarn::midi::InputSink& sink)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Port* p = FindOpenable(identifier, true);
    if (p == nullptr)
        return nullptr;
    // The port pointer becomes the index that the Input keeps.
    return std::make_unique<Input>(*this, sink, static_cast<size_t>(p - m_Ports.data()));
}

std::unique_ptr<tarn::midi::MidiOutput> SimMidiSystem::openOutput(const std::string& identifier)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Port* p = FindOpenable(identifier, false);
    if (p == nullptr)
        return nullptr;
    ++m_nOpenOutputs;
    return std::make_unique<Output>(*this, static_cast<size_t>(p - m_Ports.data()));
}

// Port state is read under m_Lock and the device is called only after it is released. The result
// is false only for a vanished port or empty input; a port with no device accepts the bytes and
// nothing answers.
bool SimMidiSystem::Send(size_t port, const uint8_t* bytes, size_t length)
{
    SimSysExDevice* device = nullptr;
    ProbeFault fault = ProbeFault::None;
    uint32_t lateMs = 0;
    {
        std::lock_guard<std::mutex> g(m_Lock);
        Port& p = m_Ports.at(port);
        if (p.vanished || bytes == nullptr || length == 0)
            return false;
        if (m_bKeepSent)
            p.sent.emplace_back(bytes, bytes + length);
        device = p.device;
        fault = p.probeFault;
        lateMs = p.lateMs;
    }
    if (device == nullptr)
        return true; // an instrument that takes what it is sent and never answers

    // A message counts as a probe only when a fault is set and it parses as a short-form read with
    // n of 0 at address 64 or above; a probe is answered here as the fault says and never reaches
    // the device.
    sysex::ReadRequest probe;
    const bool isProbe = fault != ProbeFault::None && sysex::ParseReadRequest(bytes, length, probe) &&
                         !probe.longForm && probe.n == 0 && probe.start >= 64;
    if (!isProbe)
    {
        device->Receive(bytes, length);
        return true;
    }
    switch (fault)
    {
    case ProbeFault::Late:
        device->Inject(reply(probe.start, 1), lateMs);
        break;
    case ProbeFault::ElevenBytes:
        device->Inject(reply(probe.start, 2));
        break;
    case ProbeFault::LowAddress:
        // A probe of 66, for instance, is answered for address 2.
        device->Inject(reply(static_cast<uint16_t>(probe.start - 64), 1));
        break;
    case ProbeFault::OutOfRange:
        device->Inject(reply(static_cast<uint16_t>(64 + 150), 1));
        break;
    case ProbeFault::FirstOutput:
        device->Inject(reply(64, 1));
        break;
    // The device never sees the probe, so no reply comes.
    case ProbeFault::Silent:
    case ProbeFault::None:
        break;
    }
    return true;
}

// The kick lets this input's noise start without waiting for the thread's current timeout.
void SimMidiSystem::Start(const std::shared_ptr<Instance>& instance)
{
    {
        std::lock_guard<std::mutex> g(m_Lock);
        m_Ports.at(instance->port).started.push_back(instance);
    }
    Kick(); // its noise begins
}

// Removes every copy of the instance. No kick is needed: a thread that wakes with nothing due just
// sleeps again.
void SimMidiSystem::Stop(const std::shared_ptr<Instance>& instance)
{
    std::lock_guard<std::mutex> g(m_Lock);
    auto& started = m_Ports.at(instance->port).started;
    started.erase(std::remove(started.begin(), started.end(), instance), started.end());
}

// The simulated devices send SysEx only; as the system's parser would, a
// stray byte outside a SysEx message is dropped and a real-time byte passes
// on its own.
void SimMidiSystem::Cut(Port& port, const uint8_t* bytes, size_t length, std::vector<Bytes>& out)
{
    // port.partial and port.inSysEx persist between calls, so a message split across two
    // TakeOutput chunks is joined again.
    for (size_t i = 0; i < length; ++i)
    {
        const uint8_t b = bytes[i];
        if (b >= 0xF8)
        {
            // A real-time byte becomes a one-byte message even in the middle of a SysEx, which
            // goes on being collected.
            out.push_back({b});
        }
        else if (b == sysex::kStart)
        {
            // A new start byte drops any unfinished message.
            port.partial.assign(1, b);
            port.inSysEx = true;
        }
        else if (b == sysex::kEnd && port.inSysEx)
        {
            port.partial.push_back(b);
            out.push_back(std::move(port.partial));
            port.partial.clear();
            port.inSysEx = false;
        }
        else if ((b & 0x80) != 0)
        {
            // Any other status byte, including an end byte outside a SysEx, ends the message being
            // collected without delivering it.
            port.inSysEx = false;
            port.partial.clear();
        }
        else if (port.inSysEx && port.partial.size() < kMaxSysEx)
        {
            port.partial.push_back(b);
        }
    }
}

// Each pass, holding m_Lock, gathers every input port's device bytes and due noise into
// deliveries. It then releases the lock to deliver, waits on m_KickLock, and relocks before
// testing m_bQuit again.
void SimMidiSystem::Run()
{
    struct Delivery
    {
        std::vector<std::shared_ptr<Instance>> to;
        std::vector<Bytes> messages;
    };
    // Chunk size for TakeOutput; the inner loop repeats until the device returns 0.
    std::vector<uint8_t> buffer(4096);
    std::unique_lock<std::mutex> lock(m_Lock);
    while (!m_bQuit)
    {
        ++m_nWakeups;
        std::vector<Delivery> deliveries;
        const uint64_t now = steadyMs();
        // What makes the thread wake without a kick: noise that falls due,
        // and bytes a device holds back (due on the injectable clock, so
        // they are looked at each millisecond while there are any).
        uint64_t nextNoiseMs = UINT64_MAX;
        bool heldBack = false;
        for (auto& p : m_Ports)
        {
            if (!p.isInput)
                continue;
            Delivery d;
            // A device's answers are taken even when no one listens: a
            // reply to a port that is not open is lost, as on a cable.
            if (p.device != nullptr)
            {
                for (size_t n; (n = p.device->TakeOutput(buffer.data(), buffer.size())) != 0;)
                    Cut(p, buffer.data(), n, d.messages);
                heldBack = heldBack || p.device->PendingOutput() != 0;
            }
            if (!p.started.empty())
            {
                if (p.noise.activeSensingEveryMs != 0)
                {
                    if (now >= p.nextActiveSensingMs)
                    {
                        d.messages.push_back({kActiveSensing});
                        // The next one is scheduled from now, not from the missed due time, so a
                        // late pass never yields a burst.
                        p.nextActiveSensingMs = now + p.noise.activeSensingEveryMs;
                    }
                    nextNoiseMs = std::min(nextNoiseMs, p.nextActiveSensingMs);
                }
                if (p.noise.unrelatedEveryMs != 0)
                {
                    if (now >= p.nextUnrelatedMs)
                    {
                        // Walks kUnrelated in order, one entry per due time, wrapping at the end.
                        d.messages.push_back(kUnrelated[p.unrelatedStep++ % std::size(kUnrelated)]);
                        p.nextUnrelatedMs = now + p.noise.unrelatedEveryMs;
                    }
                    nextNoiseMs = std::min(nextNoiseMs, p.nextUnrelatedMs);
                }
            }
            // Messages cut from a device while no instance is started are dropped here.
            if (p.started.empty() || d.messages.empty())
                continue;
            // One count per message per started instance: 3 messages to 2 instances add 6.
            p.delivered += d.messages.size() * p.started.size();
            // A copy taken under the lock, so a stop() during delivery does not change who this
            // pass delivers to.
            d.to = p.started;
            deliveries.push_back(std::move(d));
        }

        // Delivered without the system's lock: a sink may call back into it.
        lock.unlock();
        for (const auto& d : deliveries)
            for (const auto& m : d.messages)
                for (const auto& instance : d.to)
                    instance->gate.deliver(m.data(), m.size());
        deliveries.clear();
        {
            std::unique_lock<std::mutex> k(m_KickLock);
            const auto kicked = [this] { return m_bKicked; };
            // The timeout is measured from now as taken at the start of the pass: with now at 1000
            // and noise due at 1250 the thread waits 250 ms, and the time spent delivering is not
            // subtracted.
            if (heldBack)
                m_Wake.wait_for(k, std::chrono::milliseconds(1), kicked);
            else if (nextNoiseMs != UINT64_MAX)
                m_Wake.wait_for(k, std::chrono::milliseconds(nextNoiseMs > now ? nextNoiseMs - now : 0), kicked);
            else
                m_Wake.wait(k, kicked);
            // Cleared after every wait, kicked or timed out; a kick arriving later takes
            // m_KickLock and sets it again.
            m_bKicked = false;
        }
        lock.lock();
    }
}

} // namespace tarn::sim
