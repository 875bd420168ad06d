/*
 * Wraps the Weft control library's objects for one search and drives its event loop from the
 * calling thread. start() builds the top-level object, the browse and the routing device set.
 * resolve() and connectConMon() then add a routing device or the ConMon client and pump until
 * their condition or deadline. pump() loops over service(), which fills the library's descriptor
 * sets, waits in select() and lets the library process them, always within a time bound. The
 * static callbacks find this object through the context pointer stored on each library object and
 * forward to the std::function members set by the current step.
 */
#include "weft_transport/WeftLibrary.h"

#include "base/Log.h"
#include "base/Text.h"

#include "weft/aud_env.h"
#include "weft/aud_error.h"
#include "weft/aud_log.h"
#include "weft/aud_sockaddr.h"
#include "weft/aud_time.h"

#include <cstring>
#include <sys/select.h>
#include <unistd.h>

namespace tarn::weft
{

namespace
{

// Passes of the library per service() call: a descriptor that stays
// readable must not hold the caller.
constexpr int kMaxPumpPasses = 32;

// The prefix is expected to end in a space; the code's number follows it, then a space and the
// library's name for that code.
juce::String errorLine(const char* what, aud_error_t code)
{
    return juce::String(what) + juce::String(code) + " " + aud_error_name(code);
}

// Network text into a log line.
juce::String safe(const char* text, size_t max)
{
    // Reads no further than max bytes even when no terminator comes, then renders the bytes
    // printable for the log.
    return tarn::printableBytes(std::string_view(text, strnlen(text, max)));
}

// The bytes are read in memory order, so an address held in network order prints in its usual
// dotted form, first octet first.
juce::String dotted(uint32_t netAddress)
{
    const auto* b = reinterpret_cast<const uint8_t*>(&netAddress);
    return tarn::format("%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

// The library's own warnings and errors, which would otherwise reach no
// one: why a device is missing is found in the program's log. The text
// carries names from the network.
// A text already logged in this run (the log's context: its LibraryLines)
// is not logged again.
void libraryLog(aud_log_t* log, const char*, aud_log_level_t level, const char* text, size_t length)
{
    if (text == nullptr)
        return;
    // Trailing line ends are dropped so each message is one log line and the same text compares
    // equal however it was terminated.
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        --length;
    const juce::String line = juce::String("Weft library ") + aud_log_level_name(level) + ": "
                              + tarn::printableBytes(std::string_view(text, length));
    // The context is the LibraryLines given at construction; with none, every line is logged.
    auto* lines = static_cast<tarn::weft::LibraryLines*>(aud_log_get_callback_context(log));
    if (lines == nullptr || lines->firstTime(line.toStdString()))
        tarn::log("{}", line);
}

void routeLibraryLog(wapi_t* wapi, tarn::weft::LibraryLines* lines)
{
    aud_log_t* log = aud_env_get_log(wapi_get_env(wapi));
    // Both the log's level and the callback sink's level are set to warning, so lower levels never
    // reach libraryLog.
    aud_log_set_level(log, AUD_LOG_WARNING);
    aud_log_set_sink_level(log, AUD_LOG_SINK_CALLBACK, AUD_LOG_WARNING);
    aud_log_set_callback(log, libraryLog, lines);
}

// Do-nothing callbacks for the client events and the connect response that the transport does not
// act on.
void nothingResponse(conmon_client*, conmon_client_request_id_t, aud_error_t) {}
void nothingClient(conmon_client*) {}

} // namespace

WeftLibrary::WeftLibrary(std::function<void()> afterPass, LibraryLines* lines)
    : m_AfterPass(std::move(afterPass)), m_pLines(lines)
{
    aud_fdsets_clear(&m_FdSets);
}

WeftLibrary::~WeftLibrary() { teardown(); }

WeftLibrary::Started WeftLibrary::start(const aud_id64_t& vendor, Found found)
{
    // Objects from an earlier start are destroyed first, so start can be called again on the same
    // object.
    teardown();
    m_Found = std::move(found);
    aud_error_t e = wapi_new(&m_pWapi);
    if (e != AUD_SUCCESS)
    {
        tarn::log("{}", errorLine("Error wapi_new ", e));
        m_pWapi = nullptr;
        return Started::failed;
    }
    routeLibraryLog(m_pWapi, m_pLines);
    m_pLoop = wapi_get_external_loop(m_pWapi);
    aud_env_t* env = wapi_get_env(m_pWapi);

    e = db_browse_new(env, DB_BROWSE_TYPE_MEDIA_DEVICE | DB_BROWSE_TYPE_CONMON_DEVICE, &m_pBrowse);
    if (e != AUD_SUCCESS)
    {
        tarn::log("{}", errorLine("Error db_browse_new ", e));
        m_pBrowse = nullptr;
        // teardown also deletes the top-level object made above, so this failed start leaves
        // nothing behind.
        teardown();
        return Started::failed;
    }
    // A failure to set the socket limit is only logged; the browse is still used.
    e = db_browse_set_max_sockets(m_pBrowse, 20);
    if (e != AUD_SUCCESS)
        tarn::log("{}", errorLine("Error db_browse_set_max_sockets ", e));
    // The context lets the static browseChanged find this object.
    db_browse_set_context(m_pBrowse, this);
    db_browse_set_changed_callback(m_pBrowse, &WeftLibrary::browseChanged);
    db_browse_set_vendor_id_filter(m_pBrowse, &vendor);

    e = dr_devices_new_wapi(m_pWapi, &m_pDevices);
    if (e != AUD_SUCCESS)
    {
        // Without routing devices no address can be learnt, and a device
        // without one is of no use: the search ends here.
        tarn::log("{}", errorLine("Error dr_devices_new_wapi ", e));
        m_pDevices = nullptr;
        teardown();
        return Started::failed;
    }
    dr_devices_set_context(m_pDevices, this);

    db_browse_config_t config;
    db_browse_config_init(&config);
    e = db_browse_start_config(m_pBrowse, &config);
    if (e != AUD_SUCCESS)
    {
        tarn::log("{}", errorLine("Error db_browse_start_config ", e));
        // Unlike the failures above nothing is torn down: the routing device set stays, so
        // resolve() still works even though the browse reports nothing.
        return Started::noBrowse;
    }
    return Started::browsing;
}

void WeftLibrary::resolve(const char* name, uint32_t ms, std::stop_token stop, Addresses addresses,
                          const std::function<bool()>& resolved)
{
    // Without the routing device set from start() there is nothing to open and addresses is never
    // called.
    if (m_pDevices == nullptr)
        return;
    // Set only while the device is open: routingChanged forwards to it, and clearing it at the end
    // makes later changes be dropped.
    m_Addresses = std::move(addresses);
    dr_device_config_t* deviceConfig = dr_device_config_new(name);
    dr_device_t* device = nullptr;
    if (deviceConfig != nullptr && dr_device_open_with_config(m_pDevices, deviceConfig, &device) == AUD_SUCCESS &&
        device != nullptr)
    {
        dr_device_set_context(device, this);
        dr_device_set_changed_callback(device, &WeftLibrary::routingChanged);
        // once records whether pump ran any pass; it stays false when ms is 0 or stop was already
        // asked for, and then one non-waiting service(0) gives the device its single pass.
        bool once = false;
        pump(ms, stop, [&] {
            once = true;
            return resolved();
        });
        if (!once)
            service(0);
        dr_device_close(device);
    }
    dr_device_config_delete(deviceConfig);
    m_Addresses = nullptr;
}

bool WeftLibrary::connectConMon(const std::string& address, uint16_t port, uint32_t ms, std::stop_token stop,
                                Status status)
{
    conmon_client_config_t* clientConfig = conmon_client_config_new("Quorvane");
    if (clientConfig == nullptr)
    {
        tarn::log("Error creating client config: NO_MEMORY");
        teardown();
        return false;
    }
    aud_sockaddr_init_text(&clientConfig->server_address, AUD_AF_INET, address.c_str(), port);
    const aud_error_t e = conmon_client_new_wapi(m_pWapi, clientConfig, &m_pClient);
    conmon_client_config_delete(clientConfig);
    // Every failure in this method tears down all objects, start's included, which is the "nothing
    // is left" the header promises.
    if (e != AUD_SUCCESS || m_pClient == nullptr)
    {
        m_pClient = nullptr;
        teardown();
        return false;
    }
    // Stored once the client exists, so monitoringMessage can use it from the first pump on.
    m_Status = std::move(status);
    conmon_client_set_context(m_pClient, this);
    conmon_client_set_connection_state_callback(m_pClient, nothingClient);
    conmon_client_set_interfaces_changed_callback(m_pClient, nothingClient);
    conmon_client_set_name_changed_callback(m_pClient, nothingClient);
    conmon_client_set_event_callback(m_pClient, &WeftLibrary::conmonEvent);
    if (conmon_client_connect(m_pClient, nothingResponse, nullptr) != AUD_SUCCESS)
    {
        teardown();
        return false;
    }
    // The ready event may arrive during this pump and subscribe through conmonEvent; the check
    // after covers readiness reached without that event, and m_bSubscribed keeps it to one
    // subscription.
    pump(ms, stop);
    if (conmon_client_is_remote_ready(m_pClient))
        subscribeAndRegister();
    return true;
}

void WeftLibrary::sendVersionQueries(const char* deviceName)
{
    if (m_pClient == nullptr)
        return;
    for (const uint16_t type : { uint16_t(0x61), uint16_t(0xC1) })
    {
        uint8_t body[8];
        conmon_vendor_body_init_query(body, type, 1000000);
        conmon_client_send_control_message(m_pClient, nullptr, nullptr, deviceName, 0xFFFF,
                                           &CONMON_VENDOR_ID_WEFTLABS, body, conmon_vendor_body_get_query_size(), 2, 0);
    }
}

// The client, the routing set and the browse were made from the top-level object, which is deleted
// last. Each pointer is nulled after deletion, so a later teardown, as from the destructor after a
// failure, deletes nothing twice.
void WeftLibrary::teardown()
{
    if (m_pClient != nullptr)
        conmon_client_delete(m_pClient);
    m_pClient = nullptr;
    if (m_pDevices != nullptr)
        dr_devices_delete(m_pDevices);
    m_pDevices = nullptr;
    if (m_pBrowse != nullptr)
        db_browse_delete(m_pBrowse);
    m_pBrowse = nullptr;
    if (m_pWapi != nullptr)
        wapi_delete(m_pWapi);
    m_pWapi = nullptr;
    // With the loop pointer null, service() returns at once until start runs again.
    m_pLoop = nullptr;
    aud_fdsets_clear(&m_FdSets);
    // Reset so that the next connectConMon subscribes and registers anew.
    m_bSubscribed = false;
    m_bMonitoringRegistered = false;
    m_SubscriptionRequest = nullptr;
}

// ---- Pumping --------------------------------------------------------------

void WeftLibrary::pump(uint32_t ms, std::stop_token stop, const std::function<bool()>& done)
{
    // The deadline is measured in milliseconds from this call's start, not per pass.
    aud_time_t start {};
    aud_time_now(&start);
    const int64_t startMs = aud_time_to_ms(&start);
    for (;;)
    {
        aud_time_t now {};
        aud_time_now(&now);
        // Example: with ms = 3000 and 1200 ms gone, left is 1800, so service may wait up to
        // 1800000 µs; once left reaches 0 the loop ends without another pass.
        const int64_t left = static_cast<int64_t>(ms) - (aud_time_to_ms(&now) - startMs);
        // A quit stops a search at its next pass.
        if (left <= 0 || stop.stop_requested())
            return;
        service(left * 1000);
        if (m_AfterPass)
            m_AfterPass();
        // done is checked only after a pass, so a condition that already holds still costs one
        // pass.
        if (done && done())
            return;
    }
}

void WeftLibrary::service(int64_t maxWaitUs)
{
    if (m_pLoop == nullptr)
        return;
    if (maxWaitUs < 0)
        maxWaitUs = 0;
    aud_time_t start {};
    aud_time_now(&start);
    // All times here are microseconds, counted from the start of this call.
    const int64_t startUs = start.sec * 1000000 + start.usec;
    for (int pass = 0; pass < kMaxPumpPasses; ++pass)
    {
        // 500 µs is the wait used when the library leaves the timeout as it is.
        aud_time_t timeout { 0, 500 };
        aud_fdsets_clear(&m_FdSets);
        if (aud_external_loop_fill_fdsets(m_pLoop, &m_FdSets, &timeout) != AUD_SUCCESS)
            return;
        int64_t waitUs = timeout.sec * 1000000 + timeout.usec;
        // A next timer of a second or more is cut to 500 µs, so the pass comes back soon to
        // recheck the bound.
        if (waitUs >= 1000000)
            waitUs = 500;
        // Never past the caller's bound, whatever the library's next timer.
        aud_time_t now {};
        aud_time_now(&now);
        const int64_t left = maxWaitUs - (now.sec * 1000000 + now.usec - startUs);
        // After the first pass a spent budget still allows one non-blocking poll; on the first
        // pass the wait is only cut to what is left. Example: maxWaitUs = 2000 and the library
        // asks for 5000 µs gives a wait of about 2000 µs, and maxWaitUs = 0 gives a wait of 0.
        if (pass > 0 && left <= 0)
            waitUs = 0;
        else if (waitUs > left)
            waitUs = left > 0 ? left : 0;
        // select takes the wait split into whole seconds and leftover microseconds.
        timeval tv { static_cast<time_t>(waitUs / 1000000), static_cast<suseconds_t>(waitUs % 1000000) };
        if (m_FdSets.nfds > 0)
        {
            const int ready = ::select(m_FdSets.nfds, &m_FdSets.read, &m_FdSets.write, &m_FdSets.except, &tv);
            if (ready < 0)
            {
                const aud_error_t e = aud_error_from_errno(aud_errno_get());
                tarn::log("{}", tarn::format("WeftService: Error processing sockets: %s (%d)", aud_error_name(e), e));
                return;
            }
            // The library processes after each select, with null when nothing is ready; a timeout
            // then ends the call, while activity loops for another pass, at most kMaxPumpPasses in
            // all.
            aud_external_loop_process_fdsets(m_pLoop, ready > 0 ? &m_FdSets : nullptr);
            if (ready == 0)
                return;
        }
        else
        {
            // No descriptors to watch: sleep for the wait instead of select, give the library one
            // processing pass, and end.
            if (waitUs > 0)
                ::usleep(static_cast<useconds_t>(waitUs));
            aud_external_loop_process_fdsets(m_pLoop, nullptr);
            return;
        }
    }
}

// ---- The library's callbacks ---------------------------------------------

void WeftLibrary::browseChanged(db_browse_t* browse, const db_browse_change_t* change, int value)
{
    // Changes count too: a device whose media service resolves first is
    // added without its vendor and instance id, which come with a change.
    if (change == nullptr || change->kind != DB_BROWSE_CHANGE_KIND_DEVICE || change->device == nullptr ||
        (value != DB_BROWSE_CHANGE_ADDED && value != DB_BROWSE_CHANGE_CHANGED))
        return;
    // start() set the browse's context to this object; without a Found callback the report is
    // dropped.
    auto* self = static_cast<WeftLibrary*>(db_browse_get_context(browse));
    if (self == nullptr || !self->m_Found)
        return;
    const db_browse_device_t* d = change->device;
    self->m_Found(db_browse_device_get_name(d), db_browse_device_get_target_name(d), db_browse_device_get_vendor_id(d),
                  db_browse_device_get_instance_id(d));
}

void WeftLibrary::routingChanged(dr_device_t* device, int kind, uint32_t flags)
{
    (void)kind;
    // resolve() sets the context and m_Addresses, and m_Addresses is empty outside resolve(), so
    // changes arriving later are ignored.
    auto* self = static_cast<WeftLibrary*>(dr_device_get_context(device));
    if (self == nullptr || !self->m_Addresses)
        return;
    const dr_device_state_t state = dr_device_get_state(device);
    // Both flags can come in one call.
    if ((flags & DR_DEVICE_CHANGE_FLAG_STATE) != 0)
    {
        juce::String line = juce::String("OnDeviceStateChanged to ") + dr_device_state_to_string(state);
        if (state == DR_DEVICE_STATE_ERROR)
        {
            // The buffer receives the message text, and safe() reads it no further than the
            // buffer's size.
            char text[DR_ERROR_MESSAGE_SIZE] = {};
            const char* action = dr_device_get_error_action(device);
            line += juce::String("error = ") +
                    safe(dr_error_message(dr_device_get_error_code(device), text), sizeof(text)) + "action = " +
                    (action != nullptr ? safe(action, DR_DEVICE_ACTION_SIZE) : juce::String());
        }
        tarn::log("{}", line);
    }
    if ((flags & DR_DEVICE_CHANGE_FLAG_ADDRESSES) == 0)
        return;
    if (state != DR_DEVICE_STATE_RESOLVED)
    {
        tarn::log("DR_DEVICE_CHANGE_FLAG_ADDRESSES and dr_device_get_state {} {}", state,
                  dr_device_state_to_string(state));
        return;
    }
    // count goes in as the array's capacity and comes back as how many addresses were filled.
    unsigned count = 2;
    dr_device_address_t addresses[2] {};
    const aud_error_t e = dr_device_get_addresses(device, &count, addresses);
    if (e != AUD_SUCCESS)
    {
        tarn::log("dr_device_get_addresses failed! {}{}", e, aud_error_name(e));
        return;
    }
    // An address not filled stays 0, which the Addresses callback takes as not given.
    const uint32_t primary = count >= 1 ? addresses[0].ip : 0;
    const uint32_t secondary = count >= 2 ? addresses[1].ip : 0;
    if (primary != 0)
        tarn::log("Device Primary IP Address [{}]", dotted(primary));
    if (secondary != 0)
        tarn::log("Device Secondary IP Address [{}]", dotted(secondary));
    // The callback runs only when at least one address is known.
    if (primary != 0 || secondary != 0)
        self->m_Addresses(primary, secondary);
}

void WeftLibrary::conmonEvent(const conmon_client_event_t* event)
{
    conmon_client* client = conmon_client_event_get_client(event);
    auto* self = static_cast<WeftLibrary*>(conmon_client_get_context(client));
    if (self == nullptr)
        return;
    // Both the event's flag and the client's current state must say ready.
    if ((conmon_client_event_get_flags(event) & CONMON_CLIENT_EVENT_FLAG_REMOTE_READY) != 0 &&
        conmon_client_is_remote_ready(client))
        self->subscribeAndRegister();
}

void WeftLibrary::subscribeAndRegister()
{
    // Once: the ready event arrives during the ConMon pump, after which the
    // search would ask again.
    if (m_bSubscribed || m_pClient == nullptr)
        return;
    // Set before the request, so a subscribe that fails is not tried again until teardown resets
    // the flag.
    m_bSubscribed = true;
    // The request id is kept so subscribeResponse can recognise its reply; monitoring is
    // registered only when the subscribe request was sent.
    if (conmon_client_subscribe_global(m_pClient, &WeftLibrary::subscribeResponse, &m_SubscriptionRequest,
                                       CONMON_CHANNEL_TYPE_STATUS) != AUD_SUCCESS)
        return;
    conmon_client_register_monitoring_messages(m_pClient, &WeftLibrary::registerResponse, nullptr,
                                               CONMON_CHANNEL_TYPE_STATUS, CONMON_CHANNEL_DIRECTION_REMOTE,
                                               &WeftLibrary::monitoringMessage);
}

void WeftLibrary::subscribeResponse(conmon_client* client, conmon_client_request_id_t id, aud_error_t result)
{
    (void)result;
    auto* self = static_cast<WeftLibrary*>(conmon_client_get_context(client));
    // Clears the pending id when its reply arrives, whatever the result.
    if (self != nullptr && id == self->m_SubscriptionRequest)
        self->m_SubscriptionRequest = nullptr;
}

void WeftLibrary::registerResponse(conmon_client* client, conmon_client_request_id_t id, aud_error_t result)
{
    (void)id;
    auto* self = static_cast<WeftLibrary*>(conmon_client_get_context(client));
    // Only a successful reply marks monitoring registered, which monitoringRegistered() reports.
    if (self != nullptr && result == AUD_SUCCESS)
        self->m_bMonitoringRegistered = true;
}

void WeftLibrary::monitoringMessage(conmon_client* client, conmon_channel_type_t type,
                                    conmon_channel_direction_t selector, const conmon_message_head_t* head,
                                    const conmon_message_body_t* body)
{
    (void)type;
    (void)selector;
    auto* self = static_cast<WeftLibrary*>(conmon_client_get_context(client));
    if (self == nullptr || head == nullptr || !self->m_Status)
        return;
    // The sender's instance id is read from the head to look up the name the client knows it by.
    aud_instance_id_t id {};
    conmon_message_get_instance_id(head, &id);
    const char* name = conmon_client_get_device_name_by_instance_id(client, &id);
    // The raw head bytes are passed on; the body size comes from the head and is 0 without a body,
    // and a fixed placeholder name stands in when the client knows none.
    self->m_Status(head->bytes, reinterpret_cast<const uint8_t*>(body),
                   body != nullptr ? conmon_message_get_body_size(head) : 0, name != nullptr ? name : "No-Device-Name");
}

} // namespace tarn::weft
