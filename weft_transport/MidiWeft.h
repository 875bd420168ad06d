#pragma once

// The Weft network's transport: the maker's Weft devices, found over
// DNS-SD by the Weft control library, each one a connection whose SysEx
// register messages travel in UDP datagrams (to port 5645, or 5647 for the
// card behind a DI-RUZEZ; replies to our port 5646). The device's Weft
// firmware versions arrive as ConMon status messages and are held against
// the one bad pairing with the DI-RUZEZ card's FPGA firmware.
//
// The jobs live apart: the library's objects in WeftLibrary, the sockets in
// WeftDatagramLink, the status messages in WeftStatus, the found devices in
// WeftFoundTable and the rule in WeftCompatibility; this class keeps the
// records and the transport's contract.
//
// No thread of its own: the library and its callbacks run inside
// WeftService on whichever thread drives the transport (a scan, or a
// programming worker during a job), one at a time. The record fields that
// another thread reads while a worker pumps are under a lock; the FIFOs
// keep their own.
//
// Trust: replies are matched to devices by source address only, and any
// local process that owns the ConMon server's port can inject messages.
// Names from the network are escaped before they reach the log.

#include "device/ByteFifo.h"
#include "device/WeftTransport.h"
#include "weft_transport/WeftCompatibility.h"

#include <juce_core/juce_core.h>

#include "weft_transport/LibraryLines.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

struct wapi;

namespace tarn::weft
{
class WeftDatagramLink;
class WeftFoundTable;
class WeftLibrary;
struct StatusMessage;

// What the application remembers across the transports it makes in a run.
struct WeftRunMemory
{
    WarnedDevices warned;
    // The search's start and empty-result lines are written once a run.
    std::atomic<bool> emptySearchLogged { false };
    // So are the library's own lines of the same text.
    LibraryLines libraryLines;
};
} // namespace tarn::weft

class CMidiWeft final : public CWeftTransport
{
public:
    struct Options
    {
        // How long the search pumps the library at each of its stages.
        uint32_t browseMs = 1000;
        uint32_t deviceMs = 1000; // at most, per device, for its address
        uint32_t conmonMs = 1000;
        // The local ConMon server.
        std::string conmonAddress = "127.0.0.1";
        uint16_t conmonPort = 8900;
        // The devices' register ports and our reply port.
        uint16_t devicePort = 5645;
        uint16_t alternatePort = 5647;
        uint16_t listenPort = 5646;
        // The application's memory of its run; without one, the transport
        // keeps its own.
        std::shared_ptr<tarn::weft::WeftRunMemory> memory;
        // Shows the compatibility warning (title, text). Called on the thread
        // that judged, possibly inside a library callback: never a box there.
        // Unset, the warning is only logged.
        std::function<void(const juce::String& title, const juce::String& text)> postWarning;
        // Called after each pass of the search's pumps, on the pumping
        // thread: lets a scripted peer act part way through a search.
        std::function<void()> onSearchPump;
    };

    static constexpr uint16_t kMaxRecords = CWeftTransport::kMaxRecords;
    static constexpr size_t kFifoSize = 16384;

    CMidiWeft();
    explicit CMidiWeft(Options options);
    ~CMidiWeft() override;
    CMidiWeft(const CMidiWeft&) = delete;
    CMidiWeft& operator=(const CMidiWeft&) = delete;

    // The contract.
    void SetDeviceName(const char* name) override;
    void AddExcludedDeviceName(const char* name) override;
    uint16_t GetNumberOfConnections(std::stop_token stop = {}) override;
    bool GetConnectionName(uint16_t index, char* buffer, uint32_t bufferLength) override;
    int GetInterfaceType() override;
    bool SelectAlternatePort(uint16_t index, bool alternate) override;
    bool IsOpen(uint16_t index) override;
    bool Start(uint16_t index) override;
    bool Stop(uint16_t index) override;
    bool Write(uint16_t index, const uint8_t* bytes, uint32_t length) override;
    bool Service(uint16_t index, uint8_t* dest, uint32_t capacity, uint32_t* outLength) override;
    void SetOpenFailed(uint16_t index, bool failed) override;

    // The records and the compatibility rule.
    bool GetRecord(uint16_t index, WeftDeviceRecord& out) override;
    bool SetCardInfo(uint16_t index, uint8_t cardCode, uint8_t pcbRevision, uint8_t fpgaHigh, uint8_t fpgaLow,
                     uint8_t moduleFlags) override;
    bool CheckFirmwareCompatibility(uint16_t index) override;

    // One bounded pump of the library: waits at most maxWaitUs in all, and
    // makes a bounded number of passes.
    void WeftService(int64_t maxWaitUs = 500);

    // A status message as the monitoring callback hands it over: head is the
    // 24-byte ConMon head, body holds bodySize bytes, deviceName is the name
    // the client knows the sender by.
    void OnMonitoringMessage(const uint8_t head[24], const uint8_t* body, uint16_t bodySize, const char* deviceName);

    // For tests: replaces the records (no search is made while count > 0).
    void SetRecordsForTest(const WeftDeviceRecord* records, uint16_t count);
    // For tests: the descriptors (-1 when absent).
    int listenSocketForTest() const;
    int sendSocketForTest() const;
    bool monitoringRegistered() const;
    // For tests: the library's top-level object (null before a search).
    struct wapi* wapiForTest() const;

    // The warning text of the bad pairing.
    static const char* const kWarningText;

private:
    struct Slot
    {
        WeftDeviceRecord rec;
        std::unique_ptr<CByteFifo> fifo;
        bool noAddressLogged = false;
    };

    uint16_t Search(std::stop_token stop);
    uint16_t FailSearch();
    void Teardown();
    void ClearRecords();
    uint16_t MakeRecords();
    void ApplyVersions(const tarn::weft::StatusMessage& m, const char* name);
    void ApplyMaker(const tarn::weft::StatusMessage& m, const char* name);
    void Deliver(uint32_t sourceAddress, const uint8_t* bytes, size_t length);
    bool Matches(const Slot& s, const uint8_t deviceId[8], uint16_t processId, const char* deviceName) const;

    Options m_Options;
    std::unique_ptr<tarn::weft::WeftLibrary> m_Library;
    std::unique_ptr<tarn::weft::WeftDatagramLink> m_Link;
    std::unique_ptr<tarn::weft::WeftFoundTable> m_Found;
    uint16_t m_nRecordCount = 0;
    Slot m_Records[kMaxRecords];
    uint16_t m_nExcludedCount = 0;
    char m_ExcludedNames[16][255] {};

    // One driver at a time (checked where debug checks run).
    std::atomic<int> m_nDrivers { 0 };
    class InUse;
    // The record fields shared with other threads.
    mutable std::mutex m_RecordLock;
};
