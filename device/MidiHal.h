#pragma once

#include "device/MidiInterface.h"
#include "device/MixerAPI.h"

#include <memory>
#include <vector>

// The transport whose connections are MIDI byte streams tunnelled through
// the audio driver's user client, one per chosen adapter. Its creator (the
// device scan) gives it an opened CMixerAPI and appends, in adapter order,
// the adapters it chose.
class CMidiHal final : public CMidiInterface
{
public:
    static constexpr uint16_t kNoAdapter = 0xFFFF;

    CMidiHal();
    // Stops every connection, then deletes the mixer.
    ~CMidiHal() override;

    void SetMixer(std::unique_ptr<CMixerAPI> mixer) { m_pMixer = std::move(mixer); }
    CMixerAPI* GetMixer() const { return m_pMixer.get(); }
    // Appends a connection for an adapter index (0-7); false when the list is
    // full or the index is out of range.
    bool AddConnection(uint16_t adapterIndex);
    // The adapter index of a connection; kNoAdapter when there is none.
    uint16_t GetAdapterIndex(uint16_t index) const;

    void SetDeviceName(const char*) override {}
    void AddExcludedDeviceName(const char*) override {}
    uint16_t GetNumberOfConnections(std::stop_token = {}) override { return m_nConnectionCount; }
    bool GetConnectionName(uint16_t index, char* buffer, uint32_t bufferLength) override;
    int GetInterfaceType() override { return INTERFACE_TYPE_HAL; }
    bool SelectAlternatePort(uint16_t, bool) override { return false; }
    bool IsOpen(uint16_t index) override;
    // Marks the connection started even when the driver refuses 0x18, so
    // that a device's servicing does not repeat the call on every pass.
    bool Start(uint16_t index) override;
    bool Stop(uint16_t index) override;
    // At most one MIDI block (2048 bytes); longer blocks are refused.
    bool Write(uint16_t index, const uint8_t* bytes, uint32_t length) override;
    // Bytes beyond capacity are kept and delivered by the next call.
    bool Service(uint16_t index, uint8_t* dest, uint32_t capacity, uint32_t* outLength) override;

private:
    uint16_t m_nConnectionCount = 0;
    std::unique_ptr<CMixerAPI> m_pMixer;
    uint16_t m_nAdapterIndex[CMixerAPI::kMaxAdapters];
    std::vector<uint8_t> m_Carry[CMixerAPI::kMaxAdapters];
};
