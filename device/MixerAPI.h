#pragma once

#include "platform/driver/DriverUserClient.h"

#include <array>
#include <cstdint>
#include <span>

// The connection to the maker's audio driver: finds and opens up to 8
// adapters (PCI Express cards and Thunderbolt expansion cards) and reaches
// each through the driver's numbered selectors. All calls go through the
// driver provider it was made with (platform/driver/DriverUserClient.h).
class CMixerAPI
{
public:
    static constexpr uint16_t kMaxAdapters = 8;
    using ControlBlock = std::array<uint8_t, tarn::driver::kControlBlockSize>;

    // Clears the process-wide second-pass flag. The connections go through
    // driver, which must outlive this object.
    explicit CMixerAPI(tarn::driver::DriverUserClient& driver);
    // The same on the process's provider as installed now.
    CMixerAPI();
    virtual ~CMixerAPI();
    CMixerAPI(const CMixerAPI&) = delete;
    CMixerAPI& operator=(const CMixerAPI&) = delete;

    // 0 when at least one adapter was opened, 1 otherwise (then no
    // connection stays open). Closes what an earlier Open left first.
    uint16_t Open();
    // Closes every connection.
    void Close();

    static const char* GetAdapterName(uint16_t kind);
    // Selector 2, cached; 0 when the call fails or the adapter has no connection.
    uint16_t GetAdapterKind(uint16_t adapter);
    // Selector 4.
    bool ReadRegister(uint16_t adapter, uint32_t a, uint32_t b, uint32_t* value);
    // Selector 5: 0 on success, 1 on failure or without a connection.
    uint16_t WriteRegister(uint16_t adapter, uint32_t a, uint32_t b, uint32_t value);

    uint16_t GetAdapterCount() const { return m_nAdapterCount; }
    bool HasConnection(uint16_t adapter) const;
    bool MatchedByDriverName() const { return m_bMatchedByDriverName != 0; }
    bool MatchedByDeviceClass() const { return m_bMatchedByDeviceClass != 0; }
    // Selector 0: the 512-byte adapter information structure.
    bool GetAdapterInfo(uint16_t adapter, uint8_t* info, size_t size);
    // Selector 3: the adapter index the driver reports.
    bool GetAdapterIndex(uint16_t adapter, uint16_t* index);

    // The adapter's MIDI tunnel (kept here, set and read by CMidiHal).
    bool IsMidiStarted(uint16_t adapter) const;
    void SetMidiStarted(uint16_t adapter, bool started);
    bool MidiStart(uint16_t adapter);                                     // selector 0x18
    bool MidiStop(uint16_t adapter);                                      // selector 0x19
    bool MidiRead(uint16_t adapter, tarn::driver::MidiBlock& block);      // selector 0x1a
    bool MidiWrite(uint16_t adapter, const tarn::driver::MidiBlock& block); // selector 0x1b

    // PCI Express programming.
    // Device-class variant: 0x15 with the image length; the driver fills the block.
    bool ProgramPrepare(uint16_t adapter, uint32_t imageLength, ControlBlock& block);
    // The image buffer the block names, bounded by what the driver mapped
    // (empty when it names nothing); check its size against the image length.
    std::span<uint8_t> GetImageBuffer(uint16_t adapter, const ControlBlock& block);
    // Device-class variant: 0x16 with the block.
    bool ProgramStartBlock(uint16_t adapter, const ControlBlock& block);
    // Driver-name variant: 0x16 with the PROM selection and the image; the driver fills the block.
    bool ProgramStartImage(uint16_t adapter, uint32_t promSelection, const uint8_t* image, size_t length,
                           ControlBlock& block);
    // 0x17 with the block.
    bool ProgramEnd(uint16_t adapter, const ControlBlock& block);

    // The process-wide second-pass flag: set after a pass by name found nothing.
    static bool SecondPassFlag();

private:
    bool OpenPass();
    tarn::driver::Handle HandleOf(uint16_t adapter) const;
    bool CallOn(uint16_t adapter, uint32_t selector, tarn::driver::CallKind kind, const tarn::driver::CallArgs& args);
    bool CallScalar(uint16_t adapter, uint32_t selector, const uint64_t* in, uint32_t inCount, uint64_t* out,
                    uint32_t outCount);
    void CloseHandle(tarn::driver::Handle handle);

    tarn::driver::DriverUserClient& m_Driver;
    uint8_t m_bMidiStarted[kMaxAdapters] = {};
    uint16_t m_nAdapterKind[kMaxAdapters] = {};
    uint16_t m_nAdapterCount = 0;
    tarn::driver::Handle m_hConnection[kMaxAdapters] = {};
    uint8_t m_bMatchedByDriverName = 0;
    uint8_t m_bMatchedByDeviceClass = 0;
};
