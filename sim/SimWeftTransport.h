#pragma once

// A Weft transport for application tests: the connections of a
// SimTransport (kind 3), the device records as plain data, and a spy on
// the compatibility rule that answers as told.

#include "device/WeftTransport.h"
#include "sim/SimTransport.h"

#include <functional>
#include <vector>

namespace tarn::sim
{

class SimWeftTransport : public CWeftTransport
{
public:
    SimWeftTransport() : m_Inner(INTERFACE_TYPE_WEFT) {}

    // Adds a connection with its record.
    uint16_t AddConnection(SimSysExDevice* device, const WeftDeviceRecord& record = {})
    {
        m_Records.push_back(record);
        return m_Inner.AddConnection(device, "Weft");
    }
    SimTransport& inner() { return m_Inner; }
    WeftDeviceRecord& record(uint16_t index) { return m_Records.at(index); }

    // The indexes the rule was asked about, in order, and its answer.
    std::vector<uint16_t> checks;
    bool answer = true;
    // Sees the record as it stood when the rule was asked (the transport may
    // be gone by the time a test looks).
    std::function<void(uint16_t, const WeftDeviceRecord&)> onCheck;

    void SetDeviceName(const char* name) override { m_Inner.SetDeviceName(name); }
    void AddExcludedDeviceName(const char* name) override { m_Inner.AddExcludedDeviceName(name); }
    uint16_t GetNumberOfConnections(std::stop_token stop = {}) override { return m_Inner.GetNumberOfConnections(stop); }
    bool GetConnectionName(uint16_t i, char* b, uint32_t n) override { return m_Inner.GetConnectionName(i, b, n); }
    int GetInterfaceType() override { return INTERFACE_TYPE_WEFT; }
    bool SelectAlternatePort(uint16_t i, bool on) override
    {
        if (i >= m_Records.size())
            return false;
        m_Records[i].alternatePort = on;
        return true;
    }
    bool IsOpen(uint16_t i) override { return m_Inner.IsOpen(i); }
    bool Start(uint16_t i) override { return m_Inner.Start(i); }
    bool Stop(uint16_t i) override { return m_Inner.Stop(i); }
    bool Write(uint16_t i, const uint8_t* b, uint32_t n) override { return m_Inner.Write(i, b, n); }
    bool Service(uint16_t i, uint8_t* d, uint32_t c, uint32_t* o) override { return m_Inner.Service(i, d, c, o); }
    void SetOpenFailed(uint16_t i, bool failed) override
    {
        m_Inner.SetOpenFailed(i, failed);
        if (i < m_Records.size())
            m_Records[i].openFailed = failed;
    }

    bool GetRecord(uint16_t i, WeftDeviceRecord& out) override
    {
        if (i >= m_Records.size())
            return false;
        out = m_Records[i];
        return true;
    }
    bool SetCardInfo(uint16_t i, uint8_t code, uint8_t pcb, uint8_t high, uint8_t low, uint8_t flags) override
    {
        if (i >= m_Records.size())
            return false;
        WeftDeviceRecord& r = m_Records[i];
        r.cardCode = code;
        r.cardPcbRevision = pcb;
        r.fpgaHigh = high;
        r.fpgaLow = low;
        r.moduleFlags = flags;
        return true;
    }
    bool CheckFirmwareCompatibility(uint16_t i) override
    {
        checks.push_back(i);
        if (onCheck && i < m_Records.size())
            onCheck(i, m_Records[i]);
        return answer;
    }

private:
    SimTransport m_Inner;
    std::vector<WeftDeviceRecord> m_Records;
};

} // namespace tarn::sim
