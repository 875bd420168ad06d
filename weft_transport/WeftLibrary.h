#pragma once

// The Weft control library's objects as the Weft transport uses them, owned
// in one place: the top-level object with its event loop, the browse, the
// routing device set and the ConMon client. They are created by the
// search's steps, pumped here, and torn down in one order. The library
// calls back into C++ functions that the transport gives; its warnings and
// errors go to the program's log.
//
// Everything runs on the thread that calls in, inside pump() and service().

#include "weft/aud_external_loop.h"
#include "weft/aud_id.h"
#include "weft/browse/db_browse.h"
#include "weft/conmon/conmon_client.h"
#include "weft/routing/dr_devices.h"
#include "weft/wapi.h"
#include "weft_transport/LibraryLines.h"

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

namespace tarn::weft
{

class WeftLibrary
{
public:
    // A device the browse reported as added or changed (any may be null but the name).
    using Found = std::function<void(const char* name, const char* target, const aud_id64_t* vendor,
                                     const aud_instance_id_t* instance)>;
    // The addresses a routing device resolved to (IPv4, network order; 0: not given).
    using Addresses = std::function<void(uint32_t primary, uint32_t secondary)>;
    // A status message of another device: the 24-byte head, the body (its
    // size from the head) and the name the client knows the sender by.
    using Status = std::function<void(const uint8_t* head, const uint8_t* body, uint16_t bodySize,
                                      const char* deviceName)>;

    // afterPass runs after each pass of pump(): lets a scripted peer act
    // part way through a search. The library's lines go to the log once per
    // text of lines (which must outlive this); none: every line goes.
    explicit WeftLibrary(std::function<void()> afterPass = {}, LibraryLines* lines = nullptr);
    ~WeftLibrary();
    WeftLibrary(const WeftLibrary&) = delete;
    WeftLibrary& operator=(const WeftLibrary&) = delete;

    enum class Started
    {
        failed,   // logged; nothing is left
        browsing,
        noBrowse, // the browse could not start (logged): it will find nothing
    };
    // The top-level object, the browse for the vendor's devices and the
    // routing device set.
    Started start(const aud_id64_t& vendor, Found found);

    // Opens the named routing device and pumps until ms have passed or
    // resolved() holds (at least one pass), then closes it.
    void resolve(const char* name, uint32_t ms, std::stop_token stop, Addresses addresses,
                 const std::function<bool()>& resolved);

    // The ConMon client, connected to the local server and pumped for ms,
    // subscribed to the status channel once the remote side is ready. False
    // (nothing is left) when it cannot be made or connected.
    bool connectConMon(const std::string& address, uint16_t port, uint32_t ms, std::stop_token stop, Status status);
    bool monitoringRegistered() const { return m_bMonitoringRegistered; }

    // The two versions queries (0x61, then 0xC1) to a device by name.
    void sendVersionQueries(const char* deviceName);

    // Pumps the library for ms, or until done() holds; once stop is asked
    // for (a quit during a search) it ends at its next pass.
    void pump(uint32_t ms, std::stop_token stop, const std::function<bool()>& done = {});
    // One bounded pump: waits at most maxWaitUs in all, in a bounded number of passes.
    void service(int64_t maxWaitUs);

    // The ConMon client, the routing device set, the browse, then the top-level object.
    void teardown();

    wapi_t* wapi() const { return m_pWapi; }

private:
    void subscribeAndRegister();

    static void browseChanged(db_browse_t* browse, const db_browse_change_t* change, int value);
    static void routingChanged(dr_device_t* device, int kind, uint32_t flags);
    static void conmonEvent(const conmon_client_event_t* event);
    static void subscribeResponse(conmon_client* client, conmon_client_request_id_t id, aud_error_t result);
    static void registerResponse(conmon_client* client, conmon_client_request_id_t id, aud_error_t result);
    static void monitoringMessage(conmon_client* client, conmon_channel_type_t type,
                                  conmon_channel_direction_t selector, const conmon_message_head_t* head,
                                  const conmon_message_body_t* body);

    aud_external_loop_t* m_pLoop = nullptr;
    wapi_t* m_pWapi = nullptr;
    db_browse_t* m_pBrowse = nullptr;
    dr_devices_t* m_pDevices = nullptr;
    aud_fdsets_t m_FdSets {};
    conmon_client* m_pClient = nullptr;
    bool m_bMonitoringRegistered = false;
    bool m_bSubscribed = false;
    conmon_client_request_id_t m_SubscriptionRequest = nullptr;

    std::function<void()> m_AfterPass;
    LibraryLines* m_pLines = nullptr;
    Found m_Found;
    Addresses m_Addresses;
    Status m_Status;
};

} // namespace tarn::weft
