#pragma once

// The Weft network's transport: the maker's Weft devices, found over
// DNS-SD by the Weft control library, each one a connection whose SysEx
// register messages travel in UDP datagrams (to port 5645, or 5647 for the
// card behind a DI-RUZEZ; replies to our port 5646). The device's Weft
// firmware versions arrive as ConMon status messages and are held against
// the one bad pairing with the DI-RUZEZ card's FPGA firmware.
//
// No thread of its own: the library and its callbacks run inside
// WeftService on whichever thread drives the transport (the message thread
// during scans, a programming worker during a job), one at a time. The
// record fields that the message thread reads while a worker pumps are
// under a lock; the FIFOs keep their own.
//
// Trust: replies are matched to devices by source address only, and any
// local process that owns the ConMon server's port can inject messages.
// Names from the network are escaped before they reach the log.

#include "device/ByteFifo.h"
#include "device/WeftTransport.h"

#include "weft/aud_external_loop.h"
#include "weft/aud_id.h"
#include "weft/browse/db_browse.h"
#include "weft/conmon/conmon_client.h"
#include "weft/routing/dr_devices.h"
#include "weft/wapi.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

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
        // Shows the compatibility warning. Called on the thread that judged;
        // the default posts it to the message thread's prompter.
        std::function<void(const juce::String& title, const juce::String& text)> postWarning;
        // Called after each pass of the search's pumps, on the pumping
        // thread: lets a scripted peer act part way through a search.
        std::function<void()> onSearchPump;
    };

    static constexpr uint16_t kMaxRecords = CWeftTransport::kMaxRecords;
    static constexpr size_t kFifoSize = 16384;
    static constexpr size_t kMaxDatagram = 4096;
    // A control message body is at most this long.
    static constexpr size_t kMaxBody = 1448;

    CMidiWeft();
    explicit CMidiWeft(Options options);
    ~CMidiWeft() override;
    CMidiWeft(const CMidiWeft&) = delete;
    CMidiWeft& operator=(const CMidiWeft&) = delete;

    // The contract.
    void SetDeviceName(const char* name) override;
    void AddExcludedDeviceName(const char* name) override;
    uint16_t GetNumberOfConnections() override;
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

    // The body handling of a status message (the monitoring callback after
    // it has read the client): head is the 24-byte ConMon head, body holds
    // bodySize bytes, deviceName is the name the client knows the sender by.
    void OnMonitoringMessage(const uint8_t head[24], const uint8_t* body, uint16_t bodySize, const char* deviceName);

    // For tests: replaces the records (no search is made while count > 0).
    void SetRecordsForTest(const WeftDeviceRecord* records, uint16_t count);
    // For tests: the descriptors (-1 when absent).
    int listenSocketForTest() const { return m_nListenSocket; }
    int sendSocketForTest() const { return m_nSendSocket; }
    bool monitoringRegistered() const { return m_bMonitoringRegistered; }
    // For tests: the library's top-level object (null before a search).
    wapi_t* wapiForTest() const { return m_pWapi; }

    // The warning text of the bad pairing.
    static const char* const kWarningText;
    // Forgets the process-wide state: the empty-search log flag and the
    // devices already warned of.
    static void ResetProcessWideStateForTests();

private:
    struct Found
    {
        char name[32];
        char target[32];
        aud_id64_t vendor;
        aud_instance_id_t instance;
    };
    struct Slot
    {
        WeftDeviceRecord rec;
        std::unique_ptr<CByteFifo> fifo;
        bool noAddressLogged = false;
    };
    // A found table of candidates: devices of the maker, or not yet known
    // to be another's.
    static constexpr int kMaxFound = 16;

    uint16_t Search();
    uint16_t FailSearch();
    void Pump(uint32_t ms, const std::function<bool()>& done = {});
    void Teardown();
    void SubscribeAndRegister();
    void SendVersionQueries(uint16_t index);
    void DrainListenSocket();
    void Deliver(uint32_t sourceAddress, const uint8_t* bytes, size_t length);
    bool Matches(const Slot& s, const aud_instance_id_t& id, const char* deviceName) const;
    void OnFound(const char* name, const char* target, const aud_id64_t* vendor, const aud_instance_id_t* instance);

    static void BrowseChanged(db_browse_t* browse, const db_browse_change_t* change, int value);
    static void RoutingChanged(dr_device_t* device, int kind, uint32_t flags);
    static void ConmonEvent(const conmon_client_event_t* event);
    static void SubscribeResponse(conmon_client* client, conmon_client_request_id_t id, aud_error_t result);
    static void RegisterResponse(conmon_client* client, conmon_client_request_id_t id, aud_error_t result);
    static void MonitoringMessage(conmon_client* client, conmon_channel_type_t type,
                                  conmon_channel_direction_t selector, const conmon_message_head_t* head,
                                  const conmon_message_body_t* body);

    // Fields in the order the transport's description gives them.
    aud_id64_t m_VendorId {};
    aud_external_loop_t* m_pLoop = nullptr;
    wapi_t* m_pWapi = nullptr;
    db_browse_t* m_pBrowse = nullptr;
    dr_devices_t* m_pDevices = nullptr;
    aud_fdsets_t m_FdSets {};
    conmon_client* m_pClient = nullptr;
    bool m_bMonitoringRegistered = false;
    conmon_client_request_id_t m_SubscriptionRequest = nullptr;
    uint16_t m_nCurrentRecord = 0;
    uint16_t m_nRecordCount = 0;
    Slot m_Records[kMaxRecords];
    uint16_t m_nFoundCount = 0;
    Found m_Found[kMaxFound] {};
    uint8_t m_ReceiveBuffer[kMaxDatagram + 1] {};
    uint16_t m_nExcludedCount = 0;
    char m_ExcludedNames[16][255] {};
    int m_nListenSocket = -1;
    int m_nSendSocket = -1;

    Options m_Options;
    bool m_bSubscribed = false;
    // One driver at a time (checked in debug builds).
    std::atomic<int> m_nDrivers { 0 };
    class InUse;
    // The record fields shared with the message thread.
    mutable std::mutex m_RecordLock;
};
