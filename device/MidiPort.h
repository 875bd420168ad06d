#pragma once

#include "base/Clock.h"
#include "device/ByteFifo.h"
#include "device/MidiInterface.h"
#include "platform/midi/MidiSystem.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The transport for devices on the system's MIDI ports. The system lists
// inputs and outputs apart; the search pairs them itself: it opens every
// input, sends on every output a one-register read whose address (64 + k)
// names the output, and pairs each input with the output whose read the
// device behind it answered. Each pair is one connection.
//
// The inputs' messages arrive on the MIDI system's thread. Everything that
// thread reads (the input records, the connections, their FIFOs and open
// flags) is looked up and changed under one lock; the MIDI system is never
// called with that lock held, so stopping an input cannot wait on it.
class CMidiPort final : public CMidiInterface, private tarn::midi::InputSink
{
public:
    static constexpr uint32_t kFifoSize = 16384;
    static constexpr uint32_t kSearchBudgetMs = 1001;
    static constexpr uint16_t kProbeBase = 64;
    // Probe addresses from 224 up would read as the long request form.
    static constexpr uint16_t kMaxProbes = 160;
    static constexpr size_t kDeviceNameSize = 256;
    static constexpr uint8_t kNoOutput = 0xFF;

    // The search's wait reads clock.
    CMidiPort(tarn::midi::MidiSystem& system, tarn::Clock& clock);
    // On the process's clock, as installed when the transport is made.
    explicit CMidiPort(tarn::midi::MidiSystem& system);
    // Stops every connection and every input still open.
    ~CMidiPort() override;
    CMidiPort(const CMidiPort&) = delete;
    CMidiPort& operator=(const CMidiPort&) = delete;

    // When not empty, only ports whose name contains it are used.
    void SetDeviceName(const char* name) override;
    void AddExcludedDeviceName(const char*) override {}
    // Searches while no connection has been found.
    uint16_t GetNumberOfConnections(std::stop_token stop = {}) override;
    // The name of the connection's output port, as the search found it.
    bool GetConnectionName(uint16_t index, char* buffer, uint32_t bufferLength) override;
    int GetInterfaceType() override { return INTERFACE_TYPE_PORT; }
    bool SelectAlternatePort(uint16_t, bool) override { return false; }
    bool IsOpen(uint16_t index) override;
    // Opens both ports again by their identifiers; fails, leaving neither
    // open, when either cannot be opened.
    bool Start(uint16_t index) override;
    bool Stop(uint16_t index) override;
    // False when the connection has no open output.
    bool Write(uint16_t index, const uint8_t* bytes, uint32_t length) override;
    bool Service(uint16_t index, uint8_t* dest, uint32_t capacity, uint32_t* outLength) override;

private:
    struct InputRecord
    {
        std::unique_ptr<tarn::midi::MidiInput> input;
        std::string identifier;
        // Written by the MIDI thread: the output first, then found (release).
        std::atomic<uint8_t> pairedOutput{kNoOutput};
        std::atomic<bool> found{false};
    };

    struct Connection
    {
        std::string inputIdentifier;
        std::string outputIdentifier;
        std::string outputName;
        bool open = false;
        std::unique_ptr<tarn::midi::MidiInput> input;
        std::unique_ptr<CByteFifo> fifo;
        std::unique_ptr<tarn::midi::MidiOutput> output;
    };

    void midiMessageReceived(const tarn::midi::MidiInput& source, const uint8_t* bytes, size_t length) override;
    uint16_t Search(std::stop_token stop);
    bool NamePasses(const std::string& name) const;
    // Stops every connection and closes every input of the last search.
    void CloseAll();

    tarn::midi::MidiSystem& m_System;
    tarn::Clock& m_Clock;
    char m_szDeviceName[kDeviceNameSize] = {};
    uint16_t m_nConnectionsFound = 0;

    std::mutex m_Lock;
    std::vector<std::unique_ptr<InputRecord>> m_Inputs;
    std::vector<std::unique_ptr<Connection>> m_Connections;
    // Per probe index k: whether output k opened and was probed.
    std::vector<bool> m_ProbeOpened;
};
