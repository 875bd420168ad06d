#pragma once

// A CMidiInterface for tests: each connection either talks to a simulated
// SysEx device directly or plays a script of received chunks, records what
// was written, and fails on request.

#include "device/MidiInterface.h"
#include "sim/SimSysExDevice.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace tarn::sim
{

class SimTransport : public CMidiInterface
{
public:
    struct Connection
    {
        std::string name = "Sim";
        SimSysExDevice* device = nullptr;               // answers the writes (not owned)
        std::deque<std::vector<uint8_t>> script;         // chunks delivered one per Service call, before the device's output
        bool open = false;
        bool startFails = false;
        bool writeFails = false;
        int serviceFailures = 0;                         // the next n Service calls fail (-1: all)
        std::vector<std::vector<uint8_t>> writes;        // every block written
        int starts = 0;
        int stops = 0;
        int openFailedFlag = -1;                         // last SetOpenFailed value (-1: never told)
    };

    explicit SimTransport(int interfaceType = INTERFACE_TYPE_PORT) : m_nType(interfaceType) {}

    // Adds a connection and returns its index.
    uint16_t AddConnection(SimSysExDevice* device = nullptr, const std::string& name = "Sim");
    Connection& connection(uint16_t index) { return m_Connections.at(index); }
    void SetInterfaceType(int type) { m_nType = type; }

    void SetDeviceName(const char*) override {}
    void AddExcludedDeviceName(const char*) override {}
    uint16_t GetNumberOfConnections(std::stop_token = {}) override { return static_cast<uint16_t>(m_Connections.size()); }
    bool GetConnectionName(uint16_t index, char* buffer, uint32_t bufferLength) override;
    int GetInterfaceType() override { return m_nType; }
    bool SelectAlternatePort(uint16_t, bool) override { return false; }
    bool IsOpen(uint16_t index) override;
    bool Start(uint16_t index) override;
    bool Stop(uint16_t index) override;
    bool Write(uint16_t index, const uint8_t* bytes, uint32_t length) override;
    bool Service(uint16_t index, uint8_t* dest, uint32_t capacity, uint32_t* outLength) override;
    void SetOpenFailed(uint16_t index, bool failed) override;

private:
    Connection* Find(uint16_t index);

    int m_nType;
    std::vector<Connection> m_Connections;
};

} // namespace tarn::sim
