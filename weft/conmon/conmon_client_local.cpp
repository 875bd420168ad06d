// The manual link to the local ConMon server: one connected datagram
// socket, the connect handshake with its version downgrade, sequence
// numbers, and the ad-hoc requests built on it.

#include "weft/aud_log.h"
#include "weft/aud_socket.h"
#include "weft/conmon/conmon_client_impl.h"

#include <cstdlib>
#include <cstring>

namespace
{

aud_log_t* logOf(const conmon_client_local_t* link)
{
    return aud_env_get_log(link->env);
}

// Hands out the current number and advances it, wrapping from 0xFFFF to 1 so 0 is never issued:
// conmon_client_local_send_request treats a zero sequence field as unassigned. Example: next_seq
// 0xFFFF returns 0xFFFF and leaves 1.
uint16_t takeSeq(conmon_client_local_t* link)
{
    const uint16_t seq = link->next_seq;
    link->next_seq = seq == 0xFFFFu ? 1 : static_cast<uint16_t>(seq + 1);
    return seq;
}

// Returns early when the state is unchanged, so neither the log line nor the client notification
// repeats. Only a move into CONNECTED calls conmon_client_on_local_connection_changed, and that
// runs after the new state is stored, so the client sees CONNECTED.
void toState(conmon_client_local_t* link, int state, const char* caller, const char* reason)
{
    if (link->state == state)
        return;
    aud_log_printf(logOf(link), AUD_LOG_INFO, "%s(%s): %s->%s (%s)\n", "conmon_client_local_to_state_inner",
                   caller != nullptr ? caller : "???", conmon_client_local_state_name(link->state),
                   conmon_client_local_state_name(state), reason != nullptr ? reason : "???");
    link->state = state;
    if (state == CONMON_CLIENT_LOCAL_CONNECTED)
        conmon_client_on_local_connection_changed(link->client);
}

// The byte count comes from the length field at offset 2, so the message must be fully built; only
// that many bytes of a larger send area go out. The send error is returned as is.
aud_error_t sendDatagram(conmon_client_local_t* link, const uint8_t* message)
{
    size_t size = conmon_get_le16(message + 2);
    const aud_error_t err = aud_socket_send(link->socket, message, &size);
    aud_log_printf(logOf(link), AUD_LOG_DEBUG, "%s: finished (manually connected)\n",
                   "conmon_client_local_update_keepalive_send_time");
    return err;
}

// Refuses while a connect is still outstanding. The request is built in the client's shared send
// area, zeroed first, with the configured IPC version and name and keepalive 0. A sequence number
// is taken only after the build succeeds, and the record is marked in use only after the send
// succeeds, so a failure leaves no pending connect; the record's callback is left as the caller
// set it.
aud_error_t sendConnect(conmon_client_local_t* link)
{
    if (link->connect_request.in_use)
        return AUD_ERR_INVALIDSTATE;
    uint8_t* area = conmon_client_get_send_area(link->client);
    std::memset(area, 0, CONMON_IPC_AREA_SIZE);
    const conmon_client_config_t* config = conmon_client_get_config(link->client);
    size_t length = 0;
    aud_error_t err =
        conmon_ipc_write_connect(area, CONMON_IPC_AREA_SIZE, config->ipc_version, config->name, 0, &length);
    if (err != AUD_SUCCESS)
        return err;
    const uint16_t seq = takeSeq(link);
    conmon_ipc_set_seq(area, seq);
    err = sendDatagram(link, area);
    if (err != AUD_SUCCESS)
        return err;
    link->connect_request.in_use = 1;
    link->connect_request.seq = seq;
    link->connect_request.opcode = CONMON_IPC_OP_CONNECT;
    return AUD_SUCCESS;
}

// Tears the link down in a fixed order: stop watching the socket, optionally tell the server,
// close, reset the client's connection data, drop the pending connect, move to NO_CONNECTION and
// recompute readiness with notification. With notify set, a connect that was still pending has its
// callback called last, with error.
void disconnectInner(conmon_client_local_t* link, bool send, aud_error_t error, bool notify)
{
    if (link->socket >= 0)
    {
        aud_event_loop_t* loop = aud_env_get_event_loop(link->env);
        if (loop != nullptr)
            aud_event_loop_watch_socket(loop, link->socket, AUD_WATCH_READ, nullptr, nullptr, AUD_WATCH_MODE_ANY);
        if (send)
        {
            uint8_t message[CONMON_IPC_HEADER_SIZE];
            size_t length = 0;
            conmon_ipc_write_disconnect(message, sizeof message, conmon_client_get_config(link->client)->ipc_version,
                                        &length);
            conmon_ipc_set_seq(message, takeSeq(link));
            // When bit 0 of the server flags is set, the disconnect is marked as needing no
            // response; the send result is ignored because the socket is closed right after.
            if ((conmon_client_get_server_flags(link->client) & 1u) != 0)
                conmon_ipc_set_status(message, CONMON_IPC_STATUS_FLAGS_NO_RESPONSE);
            sendDatagram(link, message);
        }
        aud_socket_close(&link->socket);
    }
    conmon_client_reset_connection_data(link->client);
    const conmon_client_request_t pending = link->connect_request;
    link->connect_request = conmon_client_request_t {};
    toState(link, CONMON_CLIENT_LOCAL_NO_CONNECTION, "conmon_client_local_disconnect_inner",
            "manual connection disconnected");
    conmon_client_update_readiness(link->client, 0, 1);
    // The record is cleared first: the callback may connect again.
    if (notify && pending.in_use && pending.callback != nullptr)
        pending.callback(link->client, &link->connect_request, error);
}

} // namespace

const char* conmon_client_local_state_name(int state)
{
    switch (state)
    {
    case CONMON_CLIENT_LOCAL_NO_CONNECTION:
        return "NO_CONNECTION";
    case CONMON_CLIENT_LOCAL_CONNECTING:
        return "CONNECTING";
    case CONMON_CLIENT_LOCAL_CONNECTED:
        return "CONNECTED";
    case CONMON_CLIENT_LOCAL_RECONNECT_PENDING:
        return "RECONNECT_PENDING";
    default:
        return "???";
    }
}

// calloc zeroes every field, including the connect record and timer pointers; socket is then set
// to -1 to mean no socket, and next_seq to 1 because 0 means unassigned. errbuf is the client's
// buffer, borrowed, not owned.
aud_error_t conmon_client_local_new(conmon_client* client, conmon_client_local_t** out)
{
    if (client == nullptr || out == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    auto* link = static_cast<conmon_client_local_t*>(std::calloc(1, sizeof(conmon_client_local_t)));
    if (link == nullptr)
        return AUD_ERR_NOMEMORY;
    link->env = conmon_client_get_env(client);
    link->errbuf = conmon_client_get_errbuf(client);
    link->client = client;
    link->socket = -1;
    link->next_seq = 1;
    if (aud_event_loop_t* loop = aud_env_get_event_loop(link->env))
    {
        // Never armed by the manual link; kept for the automatic mode's shape.
        auto idle = [](int, aud_timer_t*) {};
        aud_error_t err = aud_timer_new(loop, idle, link, &link->keepalive_timer);
        if (err == AUD_SUCCESS)
            err = aud_timer_new(loop, idle, link, &link->timeout_timer);
        // A failure on either timer frees the partial link through conmon_client_local_delete,
        // which deletes whichever timer was made and skips a null one.
        if (err != AUD_SUCCESS)
        {
            conmon_client_local_delete(link);
            return err;
        }
        aud_timer_set_name(link->keepalive_timer, "conmon_client_local_new", "keepalive send");
        aud_timer_set_name(link->timeout_timer, "conmon_client_local_new", "connection timeout");
    }
    *out = link;
    return AUD_SUCCESS;
}

// Frees the timers, closes the socket and releases the record without sending a disconnect message
// or calling a pending callback; null is ignored.
void conmon_client_local_delete(conmon_client_local_t* link)
{
    if (link == nullptr)
        return;
    if (link->keepalive_timer != nullptr)
        aud_timer_delete(link->keepalive_timer);
    if (link->timeout_timer != nullptr)
        aud_timer_delete(link->timeout_timer);
    aud_socket_close(&link->socket);
    std::free(link);
}

// The state check and conmon_client_pre_connect run before any socket exists; the socket is then
// opened connected to the configured server address and registered with the event loop if there is
// one, and only then is the connect sent. Each failure after the socket opens closes it again and
// leaves the state unchanged; success only reaches CONNECTING, and completion arrives through
// conmon_client_local_on_connect_response.
aud_error_t conmon_client_local_connect(conmon_client_local_t* link, conmon_client_response_fn callback)
{
    static const char* const fn = "conmon_client_local_connect";
    if (link == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    if (link->state != CONMON_CLIENT_LOCAL_NO_CONNECTION)
    {
        aud_log_printf(logOf(link), AUD_LOG_WARNING, "%s: Invalid state (Already connecting / connected)", fn);
        return AUD_ERR_INVALIDSTATE;
    }
    aud_error_t err = conmon_client_pre_connect(link->client);
    if (err != AUD_SUCCESS)
        return err;
    if (link->socket >= 0)
    {
        aud_log_printf(logOf(link), AUD_LOG_WARNING, "%s: Already connected", fn);
        return AUD_ERR_ISCONN;
    }
    err = aud_socket_open_connected(&link->socket, &conmon_client_get_config(link->client)->server_address);
    if (err != AUD_SUCCESS)
    {
        aud_log_printf(logOf(link), AUD_LOG_ERROR, "%s: Error initialising socket", fn);
        return err;
    }
    aud_log_printf(logOf(link), AUD_LOG_DEBUG, "%s: opened conmon client socket %d\n", fn, link->socket);
    if (aud_socket_set_blocking(link->socket, 0) != AUD_SUCCESS)
        aud_log_printf(logOf(link), AUD_LOG_WARNING, "%s: could not make socket %d non-blocking", fn, link->socket);
    aud_event_loop_t* loop = aud_env_get_event_loop(link->env);
    if (loop != nullptr)
    {
        err = aud_event_loop_watch_socket(loop, link->socket, AUD_WATCH_READ, ccl_handle_socket_event, link,
                                          AUD_WATCH_MODE_ADD);
        if (err != AUD_SUCCESS)
        {
            aud_log_printf(logOf(link), AUD_LOG_WARNING, "%s: Could not add ConMon socket %d to event loop: %s (%d)",
                           fn, link->socket, aud_error_name(err), err);
            aud_socket_close(&link->socket);
            return err;
        }
    }
    else
        aud_log_printf(logOf(link), AUD_LOG_NOTICE, "%s: No event loop in env, assuming application is managing sockets",
                       fn);
    // The record is cleared and its callback set here because sendConnect keeps whatever callback
    // the record already holds.
    link->connect_request = conmon_client_request_t {};
    link->connect_request.callback = callback;
    err = sendConnect(link);
    if (err != AUD_SUCCESS)
    {
        if (loop != nullptr)
            aud_event_loop_watch_socket(loop, link->socket, AUD_WATCH_READ, nullptr, nullptr, AUD_WATCH_MODE_ANY);
        aud_socket_close(&link->socket);
        link->connect_request = conmon_client_request_t {};
        return err;
    }
    toState(link, CONMON_CLIENT_LOCAL_CONNECTING, "conmon_client_local_connect_inner", "Connecting");
    return AUD_SUCCESS;
}

// Always reports success. A connect still pending when this runs has its callback discarded
// uncalled, since notify is false.
aud_error_t conmon_client_local_disconnect(conmon_client_local_t* link)
{
    if (link == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    aud_log_printf(logOf(link), AUD_LOG_INFO, "%s: disconnecting", "conmon_client_local_disconnect");
    disconnectInner(link, true, AUD_SUCCESS, false);
    return AUD_SUCCESS;
}

int conmon_client_local_get_state(const conmon_client_local_t* link)
{
    return link != nullptr ? link->state : CONMON_CLIENT_LOCAL_NO_CONNECTION;
}

// The address of the link's connect record doubles as the request id;
// conmon_client_local_on_connect_response matches a response by comparing against it.
conmon_client_request_id_t conmon_client_local_get_connect_request(conmon_client_local_t* link)
{
    return link != nullptr ? &link->connect_request : nullptr;
}

int conmon_client_local_get_socket(const conmon_client_local_t* link)
{
    return link != nullptr ? link->socket : -1;
}

uint16_t conmon_client_local_peek_seq(const conmon_client_local_t* link)
{
    return link != nullptr ? link->next_seq : 0;
}

void conmon_client_local_set_next_seq(conmon_client_local_t* link, uint16_t seq)
{
    if (link != nullptr && seq != 0)
        link->next_seq = seq;
}

// The message must already hold a full header, since its length, seq, opcode and status are read
// back from offsets 2, 4, 6 and 8. Sending is allowed while CONNECTING as well as CONNECTED.
aud_error_t conmon_client_local_send_request(conmon_client_local_t* link, conmon_client_response_fn callback,
                                             conmon_client_request_id_t* out_id, uint8_t* message)
{
    if (link == nullptr || message == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    if (out_id != nullptr)
        *out_id = nullptr;
    if (link->state == CONMON_CLIENT_LOCAL_NO_CONNECTION || link->socket < 0)
        return AUD_ERR_NOTCONN;
    // A caller-chosen nonzero sequence is kept; zero gets the next number.
    if (conmon_get_le16(message + 4) == 0)
        conmon_ipc_set_seq(message, takeSeq(link));
    // With neither a callback nor an id wanted, no request slot is used: the message goes out
    // fire-and-forget, with the no-response flag OR'd into its existing status when bit 0 of the
    // server flags is set.
    if (callback == nullptr && out_id == nullptr)
    {
        if ((conmon_client_get_server_flags(link->client) & 1u) != 0)
            conmon_ipc_set_status(message, static_cast<uint16_t>(conmon_get_le16(message + 8) |
                                                                 CONMON_IPC_STATUS_FLAGS_NO_RESPONSE));
        return sendDatagram(link, message);
    }
    // Otherwise a slot is taken from the client before sending and given back if the send fails,
    // so a slot is held only for a message actually sent; no free slot gives AUD_ERR_NOBUFS.
    conmon_client_request_t* slot = conmon_client_take_request_slot(link->client);
    if (slot == nullptr)
        return AUD_ERR_NOBUFS;
    const aud_error_t err = sendDatagram(link, message);
    if (err != AUD_SUCCESS)
    {
        conmon_client_release_request_slot(link->client, slot);
        return err;
    }
    // The slot keeps seq and opcode from the message as sent so the response can be matched; the
    // slot pointer itself is the request id.
    slot->seq = conmon_get_le16(message + 4);
    slot->opcode = conmon_get_le16(message + 6);
    slot->callback = callback;
    if (out_id != nullptr)
        *out_id = slot;
    return AUD_SUCCESS;
}

// With no socket the call succeeds with size 0, so a read after disconnect comes back empty rather
// than failing.
aud_error_t conmon_client_local_recv(conmon_client_local_t* link, uint8_t* buffer, size_t* size)
{
    if (link == nullptr || buffer == nullptr || size == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    if (link->socket < 0)
    {
        *size = 0;
        return AUD_SUCCESS;
    }
    return aud_socket_recv(link->socket, buffer, size);
}

// Only a refused or reset connection while CONNECTING is handled: the link is torn down without a
// disconnect message and the pending connect callback gets that error. Returns 1 when handled, 0
// to leave the error to the caller.
int conmon_client_local_on_socket_error(conmon_client_local_t* link, aud_error_t error)
{
    if (link == nullptr || link->state != CONMON_CLIENT_LOCAL_CONNECTING ||
        (error != AUD_ERR_CONNREFUSED && error != AUD_ERR_CONNRESET))
        return 0;
    aud_log_printf(logOf(link), AUD_LOG_INFO,
                   "%s: Got a CONNREFUSED while waiting for a connect response, aborting connect\n",
                   "conmon_client_local_on_socket_error");
    disconnectInner(link, false, error, true);
    return 1;
}

// Returns 4 when the matched request is not this link's connect record, 1 when a downgraded
// connect was resent, and 0 otherwise, including after the callback has reported a failure.
int conmon_client_local_on_connect_response(conmon_client_local_t* link, const uint8_t* message, size_t length,
                                            conmon_client_request_t* matched)
{
    static const char* const fn = "conmon_client_local_on_connect_response";
    if (matched != &link->connect_request)
    {
        aud_log_printf(logOf(link), AUD_LOG_NOTICE, "%s: connection handle mismatch, ignoring message!\n", fn);
        return 4;
    }
    conmon_ipc_header_t h {};
    conmon_ipc_read_header(message, &h);
    const uint16_t status = h.status & CONMON_IPC_STATUS_CODE_MASK;
    // The callback is saved because every path below clears the record before calling it.
    const conmon_client_response_fn callback = link->connect_request.callback;
    if (status == CONMON_IPC_STATUS_RESPONSE)
    {
        conmon_ipc_connect_response_t data {};
        if (conmon_ipc_read_connect_response(message, length, &data) == AUD_SUCCESS)
        {
            // Server data is stored in the client before the state change, so the CONNECTED
            // notification in toState already sees it.
            conmon_client_set_ipc_connect_response_data(link->client, &data);
            link->connect_request = conmon_client_request_t {};
            toState(link, CONMON_CLIENT_LOCAL_CONNECTED, "conmon_client_local_on_connect_response",
                    "manual connection completed");
            if (callback != nullptr)
                callback(link->client, &link->connect_request, AUD_SUCCESS);
            return 0;
        }
    }
    conmon_client_config_t* config = conmon_client_get_config(link->client);
    // Version downgrade: a connect at CONMON_IPC_VERSION_1400 or later that the server rejects as
    // INVALID_SIZE from an older version makes the server's version the configured one, and the
    // connect is resent. Example: config at CONMON_IPC_VERSION_1400 and a reply at
    // CONMON_IPC_VERSION_1200 leave the config at 1200, and the resend uses the older layout of 10
    // + name + 1 bytes.
    if (status == CONMON_IPC_STATUS_INVALID_SIZE && config->ipc_version >= CONMON_IPC_VERSION_1400 &&
        h.version < CONMON_IPC_VERSION_1400)
    {
        config->ipc_version = h.version;
        // in_use is cleared so sendConnect does not refuse; the callback stays in the record for
        // the retried response.
        link->connect_request.in_use = 0;
        if (sendConnect(link) == AUD_SUCCESS)
            return 1;
    }
    // A response that failed to parse reports AUD_ERR_INVALIDDATA; any other status is mapped
    // through conmon_ipc_status_to_error. A failed resend also ends up here.
    link->connect_request = conmon_client_request_t {};
    // Stays CONNECTING until a disconnect: the manual link does not retry.
    if (callback != nullptr)
        callback(link->client, &link->connect_request,
                 status == CONMON_IPC_STATUS_RESPONSE ? AUD_ERR_INVALIDDATA : conmon_ipc_status_to_error(status));
    return 0;
}

// Reason values other than 0 are ignored and only the read set is handled; reading and dispatch
// are left to the client's socket processing.
void ccl_handle_socket_event(int reason, int fd, int set_index, void* context)
{
    auto* link = static_cast<conmon_client_local_t*>(context);
    if (link == nullptr || reason != 0)
        return;
    if (set_index != AUD_WATCH_READ)
    {
        aud_log_printf(logOf(link), AUD_LOG_ERROR, "%s: unhandled event type %u for socket %d\n",
                       "ccl_handle_socket_event", static_cast<unsigned>(set_index), fd);
        return;
    }
    conmon_client_process_sockets_inner(link->client);
}

// Ad-hoc requests.

aud_error_t conmon_client_adhoc_new(conmon_client* client, conmon_client_local_t* link, conmon_client_adhoc_t** out)
{
    // The adhoc record borrows the client, its error buffer and the link; it owns none of them,
    // and conmon_client_adhoc_delete frees only the record.
    if (client == nullptr || link == nullptr || out == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    auto* adhoc = static_cast<conmon_client_adhoc_t*>(std::calloc(1, sizeof(conmon_client_adhoc_t)));
    if (adhoc == nullptr)
        return AUD_ERR_NOMEMORY;
    adhoc->env = conmon_client_get_env(client);
    adhoc->errbuf = conmon_client_get_errbuf(client);
    adhoc->client = client;
    adhoc->link = link;
    *out = adhoc;
    return AUD_SUCCESS;
}

void conmon_client_adhoc_delete(conmon_client_adhoc_t* adhoc)
{
    std::free(adhoc);
}

namespace
{

// Takes the writer's result so each request function stays one call: the client's send area is
// sent only when the build succeeded, and a build or send failure is logged at debug level and
// returned.
aud_error_t sendBuilt(conmon_client_adhoc_t* adhoc, const char* fn, aud_error_t built,
                      conmon_client_response_fn callback, conmon_client_request_id_t* out_id)
{
    aud_error_t err = built;
    if (err == AUD_SUCCESS)
        err = conmon_client_local_send_request(adhoc->link, callback, out_id, conmon_client_get_send_area(adhoc->client));
    if (err != AUD_SUCCESS)
        aud_log_printf(aud_env_get_log(adhoc->env), AUD_LOG_DEBUG, "%s: error sending message: %s", fn,
                       aud_error_format(err, adhoc->errbuf));
    return err;
}

// Read afresh each time, so a version adopted during the connect downgrade applies to every later
// request.
uint16_t versionOf(conmon_client_adhoc_t* adhoc)
{
    return conmon_client_get_config(adhoc->client)->ipc_version;
}

} // namespace

aud_error_t conmon_client_adhoc_send_control_message(conmon_client_adhoc_t* adhoc, conmon_client_response_fn callback,
                                                     conmon_client_request_id_t* out_id, const char* target_name,
                                                     uint16_t message_class, const aud_id64_t* vendor_id,
                                                     const uint8_t* body, size_t body_size, uint32_t timeout_sec,
                                                     uint32_t timeout_usec)
{
    if (adhoc == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    size_t length = 0;
    // Built in the client's shared send area, so it must be sent before anything else writes
    // there; the reported length is not used, since sending reads the header's length field.
    const aud_error_t built = conmon_ipc_write_control_message(
        conmon_client_get_send_area(adhoc->client), CONMON_IPC_AREA_SIZE, versionOf(adhoc), timeout_sec, timeout_usec,
        target_name, message_class, vendor_id, body, body_size, &length);
    return sendBuilt(adhoc, "conmon_client_adhoc_send_control_message", built, callback, out_id);
}

aud_error_t conmon_client_adhoc_register_monitoring_messages(conmon_client_adhoc_t* adhoc,
                                                             conmon_client_response_fn callback,
                                                             conmon_client_request_id_t* out_id,
                                                             uint16_t channel_type, uint16_t selector, uint16_t port,
                                                             int enable)
{
    if (adhoc == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    size_t length = 0;
    const aud_error_t built = conmon_ipc_write_register(conmon_client_get_send_area(adhoc->client),
                                                        CONMON_IPC_AREA_SIZE, versionOf(adhoc), channel_type, selector,
                                                        port, enable, &length);
    return sendBuilt(adhoc, "conmon_client_adhoc_register_monitoring_messages", built, callback, out_id);
}

aud_error_t conmon_client_adhoc_subscribe(conmon_client_adhoc_t* adhoc, conmon_client_response_fn callback,
                                          conmon_client_request_id_t* out_id, uint16_t channel_type,
                                          const char* device_name, uint16_t value, int enable)
{
    if (adhoc == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    size_t length = 0;
    uint8_t* area = conmon_client_get_send_area(adhoc->client);
    const aud_error_t built =
        enable ? conmon_ipc_write_subscribe(area, CONMON_IPC_AREA_SIZE, versionOf(adhoc), channel_type, value,
                                            device_name, &length)
               : conmon_ipc_write_unsubscribe(area, CONMON_IPC_AREA_SIZE, versionOf(adhoc), channel_type, value,
                                              device_name, &length);
    return sendBuilt(adhoc, "conmon_client_adhoc_subscribe", built, callback, out_id);
}
