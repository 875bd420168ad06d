/*
 * Builds and tears down the domain handler, which owns a keepalive timer, a login object, a TLS
 * client set up with the built-in or overriding CA text, and a table of domain records seeded with
 * the ad hoc domain. Creation wires the login and TLS callbacks back to the handler, then picks
 * the current domain, which can report a change through the caller's callbacks. The getters read
 * the handler's stored state. Address lookup and DDP sending check their arguments and connection
 * state and then report no support.
 */
#include "weft/weft_domain_handler.h"
#include "weft/aud_log.h"
#include "weft/aud_env.h"

#include "weft/aud_env.h"
#include "weft/tls/TlsTcpClient.h"
#include "weft/wapi.h"

// Generated at configure time from the certificate file the build names.
#include "weft_domain_ca_pem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// Read only by weft_domain_handler_new, so a change affects only handlers made afterwards; null
// means the built-in CA text is used.
const char* caOverride = nullptr;

weft_domain_handler_t* handlerOf(void* user_data)
{
    return static_cast<weft_domain_handler_t*>(user_data);
}

// Re-arms itself only while a manager connection is up; the keepalive
// itself travels on that connection.
void keepaliveFired(int, aud_timer_t* timer)
{
    // The timer's context is the handler given to aud_timer_new. A firing while not connected does
    // not re-arm, so the timer stops; otherwise it runs again after keepalive_interval whole
    // seconds.
    weft_domain_handler_t* handler = handlerOf(aud_timer_get_context(timer));
    if (handler == nullptr || handler->connection_state != WEFT_DOMAIN_CONNECTION_CONNECTED)
        return;
    const aud_time_t period { static_cast<int64_t>(handler->keepalive_interval), 0 };
    aud_timer_schedule(timer, nullptr, &period);
}

// The login grants or withdraws access to the domain.
void loginStateChanged(weft_domain_handler_t* handler, int)
{
    // The login's state value is dropped; only the handler is passed on, together with the wapi
    // stored as user_data.
    if (handler != nullptr && handler->callbacks.access_changed != nullptr)
        handler->callbacks.access_changed(handler->user_data, handler);
}

void tlsStateChanged(void* user_data, int state)
{
    weft_domain_handler_t* handler = handlerOf(user_data);
    // Any state other than connected drops connection_state to 0; reaching connected leaves the
    // field unchanged here.
    if (state != weft::TlsTcpClient::Connected)
        handler->connection_state = 0;
}

// Messages from the domain manager are DDP packets for the components.
void tlsMessage(void* user_data, const uint8_t* data, size_t length)
{
    weft_domain_handler_t* handler = handlerOf(user_data);
    // Packets go to ddp_packet with the handler's user_data, which weft_domain_handler_new sets to
    // the wapi.
    if (handler->callbacks.ddp_packet != nullptr)
        handler->callbacks.ddp_packet(handler->user_data, data, length);
}

void unwatchAll(weft_domain_handler_t* handler)
{
    aud_event_loop_t* loop = aud_env_get_event_loop(handler->env);
    // Stops watching every descriptor in the read set below nfds, then empties the sets; without
    // an event loop only the sets are cleared.
    for (int fd = 0; fd < handler->watched.nfds; ++fd)
        if (loop != nullptr && FD_ISSET(fd, &handler->watched.read))
            aud_event_loop_watch_socket(loop, fd, AUD_WATCH_READ, nullptr, nullptr, AUD_WATCH_MODE_CHANGE);
    aud_fdsets_clear(&handler->watched);
}

// Only the ad hoc domain can be chosen. While adhoc_selected is set, the first ad hoc record in
// the table becomes current; otherwise current becomes a zeroed record. An unchanged id does
// nothing, and a change sets WEFT_DOMAIN_CHANGE_CURRENT and calls domain_changed.
void selectCurrentDomain(weft_domain_handler_t* handler)
{
    const weft_domain_record_t* selected = nullptr;
    if (handler->adhoc_selected)
        for (size_t i = 0; i < handler->domain_count && selected == nullptr; ++i)
            if (wapi_domain_id_is_adhoc(&handler->domains[i].id))
                selected = &handler->domains[i];
    weft_domain_record_t next {};
    if (selected != nullptr)
        next = *selected;
    // At creation current is zeroed by calloc, so the first call compares the ad hoc record's id
    // against a zero id.
    if (aud_id128_compare(&next.id, &handler->current.id) == 0)
        return;
    handler->current = next;
    handler->change_flags |= WEFT_DOMAIN_CHANGE_CURRENT;
    if (handler->callbacks.domain_changed != nullptr)
        handler->callbacks.domain_changed(handler->user_data, handler);
}

} // namespace

const char* weft_domain_handler_builtin_ca(void)
{
    return weftDomainCaPem;
}

void weft_domain_handler_set_ca_override(const char* pem)
{
    caOverride = pem;
}

aud_error_t weft_domain_handler_new(struct wapi* wapi, const weft_domain_handler_callbacks_t* callbacks,
                                    const unsigned* keepalive_seconds, weft_domain_handler_t** out)
{
    if (wapi == nullptr || out == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    *out = nullptr;
    // calloc leaves the pointers null and the counts zero; the error path below hands the partly
    // built handler to weft_domain_handler_delete.
    auto* handler = static_cast<weft_domain_handler_t*>(std::calloc(1, sizeof(weft_domain_handler_t)));
    if (handler == nullptr)
        return AUD_ERR_NOMEMORY;
    handler->env = wapi_get_env(wapi);
    // user_data is the wapi, not the handler, and it is what the caller's callbacks receive as
    // their first argument.
    handler->user_data = wapi;
    if (callbacks != nullptr)
        handler->callbacks = *callbacks;
    aud_fdsets_clear(&handler->watched);
    handler->keepalive_interval =
        keepalive_seconds != nullptr ? *keepalive_seconds : WEFT_DOMAIN_KEEPALIVE_DEFAULT_SECONDS;

    // A timer that cannot be made is only logged: the handler is still created with a null timer,
    // which delete skips.
    if (aud_timer_new(aud_env_get_event_loop(handler->env), keepaliveFired, handler, &handler->keepalive_timer) !=
        AUD_SUCCESS)
    {
        aud_log_printf(aud_env_get_log(handler->env), AUD_LOG_ERROR, "%s: Failed to allocate keepalive timer\n",
                       "weft_domain_handler_new");
        handler->keepalive_timer = nullptr;
    }
    else
        aud_timer_set_name(handler->keepalive_timer, "weft_domain_handler", "keepalive");

    // Each later step runs only if the earlier ones succeeded, so the first error is the one
    // returned.
    aud_error_t err = weft_login_new(handler->env, &handler->login);
    if (err == AUD_SUCCESS)
    {
        weft_login_set_handler(handler->login, handler);
        weft_login_set_state_callback(handler->login, loginStateChanged);
        err = tls_tcp_client_new(&handler->tls);
        if (err == AUD_SUCCESS)
            tls_tcp_client_set_log(handler->tls, aud_env_get_log(handler->env));
    }
    if (err == AUD_SUCCESS)
        err = tls_tcp_client_set_certificate_authority(handler->tls,
                                                       caOverride != nullptr ? caOverride : weftDomainCaPem);
    if (err == AUD_SUCCESS)
    {
        // The domain table has fixed room for WEFT_DOMAIN_TABLE_CAPACITY records; domain_capacity
        // stays 0 when the allocation fails.
        handler->domains =
            static_cast<weft_domain_record_t*>(std::calloc(WEFT_DOMAIN_TABLE_CAPACITY, sizeof(weft_domain_record_t)));
        if (handler->domains == nullptr)
            err = AUD_ERR_NOMEMORY;
        else
            handler->domain_capacity = WEFT_DOMAIN_TABLE_CAPACITY;
    }
    if (err != AUD_SUCCESS)
    {
        weft_domain_handler_delete(handler);
        return err;
    }

    // The TLS callbacks get the handler itself as user data, unlike the caller's callbacks, which
    // get the wapi.
    tls_tcp_client_set_user_data(handler->tls, handler);
    tls_tcp_client_set_connection_state_callback(handler->tls, tlsStateChanged);
    tls_tcp_client_set_message_callback(handler->tls, tlsMessage);

    // The table starts with only the ad hoc domain, and it is selected. domain_changed can
    // therefore run before *out is written and before the caller holds the handler.
    handler->adhoc_selected = 1;
    handler->domains[0] = { *wapi_domain_id_adhoc(), WAPI_ADHOC_FLAGS, WAPI_ADHOC_CAPABILITY_MASK };
    handler->domain_count = 1;
    selectCurrentDomain(handler);
    *out = handler;
    return AUD_SUCCESS;
}

void weft_domain_handler_delete(weft_domain_handler_t* handler)
{
    if (handler == nullptr)
        return;
    // Also accepts a partly built handler from a failed weft_domain_handler_new.
    unwatchAll(handler);
    for (weft_byte_buffer_t& buffer : handler->buffers)
        weft_byte_buffer_clear(&buffer);
    if (handler->keepalive_timer != nullptr)
        aud_timer_delete(handler->keepalive_timer);
    weft_login_delete(&handler->login);
    tls_tcp_client_delete(&handler->tls);
    std::free(handler->domains);
    std::free(handler);
}

// Mode, first id and id count are build constants that do not depend on the handler passed in.
int weft_domain_handler_get_mode(const weft_domain_handler_t*)
{
    return WEFT_DOMAIN_HANDLER_MODE;
}

uint16_t weft_domain_handler_get_first_id(const weft_domain_handler_t*)
{
    return WEFT_DOMAIN_HANDLER_FIRST_ID;
}

uint16_t weft_domain_handler_get_id_count(const weft_domain_handler_t*)
{
    return WEFT_DOMAIN_HANDLER_ID_COUNT;
}

const weft_domain_record_t* weft_domain_handler_get_current_domain(const weft_domain_handler_t* handler)
{
    return handler != nullptr ? &handler->current : nullptr;
}

int weft_domain_handler_get_connection_state(const weft_domain_handler_t* handler)
{
    return handler != nullptr ? handler->connection_state : 0;
}

int weft_domain_handler_is_connected(const weft_domain_handler_t* handler)
{
    return handler != nullptr && handler->connection_state == WEFT_DOMAIN_CONNECTION_CONNECTED ? 1 : 0;
}

uint32_t weft_domain_handler_get_domain_flags(const weft_domain_handler_t* handler)
{
    return handler != nullptr ? handler->managed_flags : 0;
}

uint32_t weft_domain_handler_get_domain_capabilities(const weft_domain_handler_t* handler)
{
    return handler != nullptr ? handler->managed_capabilities : 0;
}

aud_error_t weft_domain_handler_get_address(const weft_domain_handler_t* handler, int, aud_sockaddr_t* out)
{
    // The checks run in order: missing output, then no connection, then no support. A null handler
    // reads as not connected.
    if (out == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    if (!weft_domain_handler_is_connected(handler))
        return AUD_ERR_NOTCONN;
    // Addresses come with a manager connection, which is never opened.
    return AUD_ERR_NOTSUPPORTED;
}

aud_error_t weft_domain_handler_send_ddp(weft_domain_handler_t* handler, const uint8_t* packet, size_t length)
{
    // A null handler, a null packet or a zero length is invalid. A valid packet gives invalid
    // state while not connected and not supported otherwise.
    if (handler == nullptr || packet == nullptr || length == 0)
        return AUD_ERR_INVALIDPARAMETER;
    if (!weft_domain_handler_is_connected(handler))
        return AUD_ERR_INVALIDSTATE;
    return AUD_ERR_NOTSUPPORTED;
}
