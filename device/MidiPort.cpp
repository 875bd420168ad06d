/*
 * Finds MIDI devices on the system's ports and serves each one as a connection made of one input
 * and one output. The search opens the inputs that pass the name filter and probes each passing
 * output with a read whose address encodes its probe index. It then waits for the inputs to report
 * a reply, records each pair by identifier and closes everything it opened. Start later reopens a
 * pair and gives it a FIFO, which midiMessageReceived fills under m_Lock on the MIDI thread and
 * Service drains. GetNumberOfConnections caches the count, so the search runs again only while no
 * connection has been found.
 */
#include "device/MidiPort.h"

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Text.h"
#include "device/SysExCodec.h"

#include <algorithm>
#include <cstring>

namespace
{

namespace sysex = tarn::sysex;

// Port names are the system's bytes: escaped before they reach the log.
} // namespace

CMidiPort::CMidiPort(tarn::midi::MidiSystem& system, tarn::Clock& clock) : m_System(system), m_Clock(clock) {}

CMidiPort::CMidiPort(tarn::midi::MidiSystem& system) : CMidiPort(system, tarn::clock()) {}

CMidiPort::~CMidiPort() { CloseAll(); }

void CMidiPort::SetDeviceName(const char* name)
{
    if (name == nullptr)
        name = "";
    // Cut to 255 bytes plus the terminator; null is taken as empty, which turns the filter off.
    const size_t n = std::min(std::strlen(name), kDeviceNameSize - 1);
    std::memcpy(m_szDeviceName, name, n);
    m_szDeviceName[n] = '\0';
}

bool CMidiPort::NamePasses(const std::string& name) const
{
    // A plain substring match; e.g. the filter abc passes a port named xabcy.
    return m_szDeviceName[0] == '\0' || name.find(m_szDeviceName) != std::string::npos;
}

uint16_t CMidiPort::GetNumberOfConnections(std::stop_token stop)
{
    // A count of zero is not cached, so a search that found nothing runs again on the next call.
    if (m_nConnectionsFound == 0)
        m_nConnectionsFound = Search(stop);
    return m_nConnectionsFound;
}

void CMidiPort::CloseAll()
{
    // Stopped first, while the connections still exist; Stop takes the lock itself, so this loop
    // cannot run under it.
    for (uint16_t i = 0; i < m_Connections.size(); ++i)
        Stop(i);
    std::vector<std::unique_ptr<InputRecord>> inputs;
    std::vector<std::unique_ptr<Connection>> connections;
    {
        std::lock_guard<std::mutex> g(m_Lock);
        inputs.swap(m_Inputs);
        connections.swap(m_Connections);
        m_ProbeOpened.clear();
    }
    // Destroyed outside the lock: destroying an input stops it, which waits
    // for a delivery that may be waiting for the lock.
    inputs.clear();
    connections.clear();
    // Reset so that the next GetNumberOfConnections searches again.
    m_nConnectionsFound = 0;
}

uint16_t CMidiPort::Search(std::stop_token stop)
{
    // Each search starts from nothing: the previous connections and inputs are closed first.
    CloseAll();

    const std::vector<tarn::midi::PortInfo> inputPorts = m_System.inputs();
    const std::vector<tarn::midi::PortInfo> outputPorts = m_System.outputs();
    // Pairing needs both sides; with no inputs or no outputs nothing is opened.
    if (inputPorts.empty() || outputPorts.empty())
        return 0;

    for (const auto& port : inputPorts)
    {
        if (!NamePasses(port.name))
            continue;
        tarn::log("Open MidiIn [{}]", port.name);
        auto input = m_System.openInput(port.identifier, *this);
        if (input == nullptr)
        {
            tarn::log("Open MidiIn [{}] FAILED!", port.name);
            continue;
        }
        auto record = std::make_unique<InputRecord>();
        record->identifier = port.identifier;
        tarn::midi::MidiInput* started = input.get();
        record->input = std::move(input);
        {
            std::lock_guard<std::mutex> g(m_Lock);
            // Recorded before start(), so a message that arrives at once finds its record.
            m_Inputs.push_back(std::move(record));
        }
        started->start();
    }

    // k counts every output that passed the filter, opened or not, so that a
    // failed open does not shift the later outputs' probe addresses.
    std::vector<std::unique_ptr<tarn::midi::MidiOutput>> probes;
    std::vector<const tarn::midi::PortInfo*> probePorts;
    for (const auto& port : outputPorts)
    {
        if (!NamePasses(port.name))
            continue;
        // Outputs past kMaxProbes are only logged, never opened.
        if (probePorts.size() >= kMaxProbes)
        {
            tarn::log("CMidiPort Not Probing MidiOut [{}]", port.name);
            continue;
        }
        const auto k = static_cast<uint16_t>(probePorts.size());
        tarn::log("Open MidiOut [{}]", port.name);
        auto output = m_System.openOutput(port.identifier);
        const bool opened = output != nullptr;
        {
            std::lock_guard<std::mutex> g(m_Lock);
            // Pushed before the probe is sent, so a reply that comes back at once finds its entry.
            m_ProbeOpened.push_back(opened);
        }
        if (opened)
        {
            uint8_t request[sysex::kShortRequestSize];
            // E.g. the third passing output (k 2) is probed with address 66.
            const size_t size = sysex::BuildShortReadRequest(static_cast<uint16_t>(kProbeBase + k), 0, request);
            output->send(request, size);
        }
        else
        {
            tarn::log("Open MidiOut [{}] FAILED!", port.name);
        }
        probes.push_back(std::move(output));
        probePorts.push_back(&port);
    }

    // One budget for all inputs; the inputs are waited for in order.
    const uint32_t began = m_Clock.nowMs();
    uint16_t found = 0;
    for (size_t i = 0; i < m_Inputs.size(); ++i)
    {
        InputRecord& record = *m_Inputs[i];
        // Each wait ends at a reply, at the shared budget or at stop; e.g. if the first input
        // takes 800 ms, the next may wait 201 ms, and once the budget is spent the rest are
        // checked once.
        while (!record.found.load(std::memory_order_acquire) && m_Clock.nowMs() - began < kSearchBudgetMs &&
               !stop.stop_requested())
            m_Clock.sleepMs(1);
        if (!record.found.load(std::memory_order_acquire))
            continue;
        // The exchange leaves kNoOutput behind; kNoOutput (255) and any index past the probed
        // outputs are skipped.
        const uint8_t paired = record.pairedOutput.exchange(kNoOutput, std::memory_order_relaxed);
        if (paired >= probePorts.size())
            continue;
        auto connection = std::make_unique<Connection>();
        connection->inputIdentifier = record.identifier;
        connection->outputIdentifier = probePorts[paired]->identifier;
        connection->outputName = probePorts[paired]->name;
        std::lock_guard<std::mutex> g(m_Lock);
        // Under the lock, since midiMessageReceived walks m_Connections on the MIDI thread.
        m_Connections.push_back(std::move(connection));
        ++found;
    }

    // The probe outputs close now; connections keep only identifiers and reopen their ports on
    // Start.
    probes.clear();
    std::vector<std::unique_ptr<tarn::midi::MidiInput>> closing;
    {
        std::lock_guard<std::mutex> g(m_Lock);
        // The inputs are moved out under the lock and destroyed outside it; the records stay with
        // no input, so no later message matches them.
        for (auto& record : m_Inputs)
            closing.push_back(std::move(record->input));
        m_ProbeOpened.clear();
    }
    closing.clear();
    return found;
}

void CMidiPort::midiMessageReceived(const tarn::midi::MidiInput& source, const uint8_t* bytes, size_t length)
{
    std::lock_guard<std::mutex> g(m_Lock);
    for (auto& c : m_Connections)
    {
        // Only an open connection's own input routes bytes to its FIFO; lengths above UINT32_MAX
        // are cut to that.
        if (c->open && c->input.get() == &source)
        {
            c->fifo->Put(bytes, static_cast<uint32_t>(std::min<size_t>(length, UINT32_MAX)));
            return;
        }
    }
    for (size_t i = 0; i < m_Inputs.size(); ++i)
    {
        InputRecord& record = *m_Inputs[i];
        if (record.input.get() != &source)
            continue;
        const int address = sysex::ParseProbeReply(bytes, length);
        // An address below kProbeBase is no probe answer and is dropped.
        if (address < kProbeBase)
            return;
        // The device names the output; only one that was probed counts.
        const size_t k = static_cast<size_t>(address - kProbeBase);
        // E.g. address 66 gives k 2, which counts only if output 2 opened and was probed; a later
        // reply overwrites the pairing.
        if (k >= m_ProbeOpened.size() || !m_ProbeOpened[k])
            return;
        record.pairedOutput.store(static_cast<uint8_t>(k), std::memory_order_relaxed);
        record.found.store(true, std::memory_order_release);
        tarn::log("{}", tarn::format("CMidiPort Found Input [%d] Output [%d]", static_cast<int>(i), static_cast<int>(k)));
        return;
    }
}

bool CMidiPort::GetConnectionName(uint16_t index, char* buffer, uint32_t bufferLength)
{
    // Read without the lock; m_Connections changes only in the search and CloseAll.
    if (index >= m_Connections.size() || buffer == nullptr || bufferLength == 0)
        return false;
    const std::string& name = m_Connections[index]->outputName;
    // Cut to fit and always terminated; e.g. bufferLength 4 gives the first 3 bytes.
    const size_t n = std::min<size_t>(name.size(), bufferLength - 1);
    std::memcpy(buffer, name.data(), n);
    buffer[n] = '\0';
    return true;
}

bool CMidiPort::IsOpen(uint16_t index)
{
    std::lock_guard<std::mutex> g(m_Lock);
    return index < m_Connections.size() && m_Connections[index]->open;
}

bool CMidiPort::Start(uint16_t index)
{
    if (index >= m_Connections.size())
        return false;
    // Any earlier pair is closed first, so Start also serves as a restart.
    Stop(index);
    Connection& c = *m_Connections[index];
    auto output = m_System.openOutput(c.outputIdentifier);
    // The output opens first; if it fails, nothing is left open.
    if (output == nullptr)
        return false;
    // An input that does not open leaves no half-open connection: the
    // output just opened closes again here.
    auto input = m_System.openInput(c.inputIdentifier, *this);
    if (input == nullptr)
        return false;
    // Made before the lock, so the MIDI thread never sees it half-built.
    auto fifo = std::make_unique<CByteFifo>(kFifoSize);
    tarn::midi::MidiInput* started = input.get();
    {
        std::lock_guard<std::mutex> g(m_Lock);
        c.output = std::move(output);
        c.input = std::move(input);
        c.fifo = std::move(fifo);
        // The open flag is what lets midiMessageReceived route bytes to this FIFO.
        c.open = true;
    }
    // Started after the lock is released, as the MIDI system is never called under it.
    started->start();
    return true;
}

bool CMidiPort::Stop(uint16_t index)
{
    if (index >= m_Connections.size())
        return false;
    Connection& c = *m_Connections[index];
    std::unique_ptr<tarn::midi::MidiInput> input;
    std::unique_ptr<CByteFifo> fifo;
    std::unique_ptr<tarn::midi::MidiOutput> output;
    {
        std::lock_guard<std::mutex> g(m_Lock);
        input = std::move(c.input);
        fifo = std::move(c.fifo);
        output = std::move(c.output);
        // From here on the MIDI thread no longer routes bytes to this connection.
        c.open = false;
    }
    // In this order, outside the lock: the input stops before its FIFO goes.
    input.reset();
    fifo.reset();
    output.reset();
    return true;
}

bool CMidiPort::Write(uint16_t index, const uint8_t* bytes, uint32_t length)
{
    if (index >= m_Connections.size())
        return false;
    tarn::midi::MidiOutput* output = m_Connections[index]->output.get();
    // Unlocked; the output is null on a connection never started or since stopped.
    return output != nullptr && output->send(bytes, length);
}

bool CMidiPort::Service(uint16_t index, uint8_t* dest, uint32_t capacity, uint32_t* outLength)
{
    if (outLength != nullptr)
        *outLength = 0;
    if (index >= m_Connections.size())
        return false;
    // Under the lock, as the MIDI thread puts into the same FIFO.
    std::lock_guard<std::mutex> g(m_Lock);
    CByteFifo* fifo = m_Connections[index]->fifo.get();
    if (fifo == nullptr)
        return false;
    // With dest null nothing is taken and 0 is reported; the result is still true.
    const uint32_t n = dest != nullptr ? fifo->GetUpTo(dest, capacity) : 0;
    if (outLength != nullptr)
        *outLength = n;
    return true;
}
