/*
 * Builds a wapi_t that joins a core component registry, a DDP transport and a domain handler,
 * wiring each one's callbacks to the others through the wapi_t passed as user data. Packets from
 * the handler go into the transport, and the transport finds target components in the core and
 * sends through the handler. Handler notifications update the core's component-id range and domain
 * state. The build steps run in order because later ones use earlier ones. A failure at any step
 * leaves a partly built object that wapi_delete tears down, which is why deletion checks each part
 * before releasing it.
 */
#include "weft/wapi.h"
#include "weft/aud_log.h"
#include "weft/aud_env.h"

#include "weft/weft_domain_handler.h"

#include <cstdio>
#include <cstdlib>

namespace
{

wapi_t* wapiOf(void* user_data)
{
    return static_cast<wapi_t*>(user_data);
}

// Core callbacks: answered from the domain handler.

int coreMode(void* user_data)
{
    const wapi_t* w = wapiOf(user_data);
    // Without a domain handler the core gets the default mode.
    return w->handler != nullptr ? weft_domain_handler_get_mode(w->handler) : WAPI_MODE_DEFAULT;
}

wapi_ddp_transport_t* coreTransport(void* user_data)
{
    return wapiOf(user_data)->transport;
}

aud_error_t coreDomainInfo(void* user_data, void*, wapi_domain_info_t* out)
{
    const wapi_t* w = wapiOf(user_data);
    const weft_domain_record_t* current = weft_domain_handler_get_current_domain(w->handler);
    if (current == nullptr)
        return AUD_ERR_NOTFOUND;
    // Ad hoc domains report fixed capability and flag values; other domains take them from the
    // handler, keeping only the low four flag bits.
    if (wapi_domain_id_is_adhoc(&current->id))
        *out = { current->id, WAPI_ADHOC_CAPABILITY_MASK, WAPI_ADHOC_FLAGS };
    else
        *out = { current->id, weft_domain_handler_get_domain_capabilities(w->handler),
                 weft_domain_handler_get_domain_flags(w->handler) & 0xfu };
    return AUD_SUCCESS;
}

aud_error_t coreAddress(void* user_data, int which, aud_sockaddr_t* out)
{
    const wapi_t* w = wapiOf(user_data);
    if (w->handler == nullptr)
        return AUD_ERR_NOTCONN;
    return weft_domain_handler_get_address(w->handler, which, out);
}

int coreDomainState(void* user_data, void*)
{
    return weft_domain_handler_is_connected(wapiOf(user_data)->handler) ? WAPI_DOMAIN_STATE_CONNECTED
                                                                      : WAPI_DOMAIN_STATE_NOT_CONNECTED;
}

// Sets the component-id range from the handler, moving the ids of the
// components already registered when the first id moved.
void applyIdRange(wapi_t* w)
{
    // Read before wapi_core_set_id_range takes the new range, so the shift can be computed.
    const uint16_t oldFirst = w->core.first_id;
    const uint16_t first = weft_domain_handler_get_first_id(w->handler);
    wapi_core_set_id_range(&w->core, first, weft_domain_handler_get_id_count(w->handler));
    // The difference is taken in int so a lower new first id gives a negative shift: old 0x0200
    // and new 0x0180 shift every registered id by -0x80.
    if (first != oldFirst)
        wapi_core_shift_ids(&w->core, static_cast<int>(first) - static_cast<int>(oldFirst));
}

// Domain handler callbacks.

aud_error_t handlerPacket(void* user_data, const uint8_t* packet, size_t length)
{
    wapi_t* w = wapiOf(user_data);
    // Packets arriving while no transport exists are refused, not dropped silently.
    if (w->transport == nullptr)
        return AUD_ERR_NOTINITIALISED;
    return wapi_ddp_transport_receive(w->transport, packet, length);
}

void handlerDomainChanged(void* user_data, weft_domain_handler_t*)
{
    wapi_core_notify_domain_change(&wapiOf(user_data)->core, nullptr);
}

void handlerAccessChanged(void* user_data, weft_domain_handler_t*)
{
    wapi_t* w = wapiOf(user_data);
    // The id range is applied before the state notification, so components notified of the new
    // state already carry their moved ids.
    if (w->handler != nullptr)
        applyIdRange(w);
    wapi_core_notify_domain_state(&w->core, nullptr);
}

// Transport callbacks.

wapi_ddp_component* transportFind(void* context, uint16_t component_id)
{
    wapi_core_component* c = wapi_core_find_component(&wapiOf(context)->core, component_id);
    return wapi_core_component_get_ddp_component(c);
}

aud_error_t transportSend(void* context, const uint8_t* packet, size_t length)
{
    wapi_t* w = wapiOf(context);
    // With no domain handler the transport has nowhere to send and reports NOTSUPPORTED.
    if (w->handler == nullptr)
        return AUD_ERR_NOTSUPPORTED;
    return weft_domain_handler_send_ddp(w->handler, packet, length);
}

aud_error_t build(wapi_t* w, const wapi_config_t* config)
{
    // The global environment is taken first and released last in wapi_delete, bracketing every
    // other part.
    aud_error_t err = aud_env_acquire_global(&w->global_env);
    if (err != AUD_SUCCESS)
        return err;
    err = aud_env_new(AUD_ENV_OPTION_LOG | AUD_ENV_OPTION_EVENT_LOOP, &w->env);
    if (err != AUD_SUCCESS)
        return err;
    const wapi_core_callbacks_t callbacks { w, coreMode, coreTransport, coreDomainInfo, coreAddress, coreDomainState };
    err = wapi_core_init(&w->core, w->env, &callbacks);
    if (err != AUD_SUCCESS)
        return err;
    err = aud_external_loop_new(w->env, &w->adapter);
    if (err != AUD_SUCCESS)
        return err;
    const weft_domain_handler_callbacks_t handlerCallbacks { handlerPacket, handlerDomainChanged,
                                                             handlerAccessChanged };
    // Without a config the handler gets a null keepalive interval.
    err = weft_domain_handler_new(w, &handlerCallbacks, config != nullptr ? config->keepalive_interval : nullptr,
                                  &w->handler);
    if (err != AUD_SUCCESS)
        return err;
    w->transport = wapi_ddp_transport_new();
    if (w->transport == nullptr)
        return AUD_ERR_NOMEMORY;
    err = wapi_ddp_transport_set_buffer(w->transport, w->transport_buffer, sizeof w->transport_buffer);
    if (err != AUD_SUCCESS)
        return err;
    if (w->handler != nullptr)
    {
        applyIdRange(w);
        wapi_ddp_transport_set_domain_present(w->transport, 1);
    }
    wapi_ddp_transport_set_find(w->transport, transportFind, w, w);
    wapi_ddp_transport_set_send(w->transport, transportSend, w);
    return AUD_SUCCESS;
}

} // namespace

aud_error_t wapi_new(wapi_t** out)
{
    return wapi_new_with_config(nullptr, out);
}

aud_error_t wapi_new_with_config(const wapi_config_t* config, wapi_t** out)
{
    if (out == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    *out = nullptr;
    auto* w = static_cast<wapi_t*>(std::calloc(1, sizeof(wapi_t)));
    if (w == nullptr)
        return AUD_ERR_NOMEMORY;
    const aud_error_t err = build(w, config);
    if (err != AUD_SUCCESS)
    {
        // calloc zeroed every member, so wapi_delete sees null for each part that build never
        // reached and skips or releases it accordingly.
        wapi_delete(w);
        return err;
    }
    *out = w;
    return AUD_SUCCESS;
}

void wapi_delete(wapi_t* wapi)
{
    if (wapi == nullptr)
        return;
    // Components left alive would reach into the core and the transport
    // freed below; they keep working on their own data only.
    const unsigned survivors = wapi_core_detach_components(&wapi->core);
    // Survivors are only logged; they are not freed here.
    if (survivors != 0)
        aud_log_printf(aud_env_get_log(wapi->env), AUD_LOG_WARNING, "%s: %u component(s) still alive, detached\n",
                       "wapi_delete", survivors);
    wapi_ddp_transport_free(wapi->transport);
    // Nulled right after freeing, so if handlerPacket is reached while the handler is torn down
    // below, it returns NOTINITIALISED instead of using freed memory.
    wapi->transport = nullptr;
    weft_domain_handler_delete(wapi->handler);
    wapi->handler = nullptr;
    if (wapi->adapter != nullptr)
        aud_external_loop_delete(wapi->adapter);
    wapi->adapter = nullptr;
    // The core is finished only when its env is set, which stays null for a core whose init never
    // ran.
    if (wapi->core.env != nullptr)
        wapi_core_fini(&wapi->core);
    aud_env_delete(wapi->env);
    if (wapi->global_env != nullptr)
        aud_env_release(wapi->global_env);
    std::free(wapi);
}

aud_env_t* wapi_get_env(const wapi_t* wapi)
{
    // A null wapi gives a null environment.
    return wapi != nullptr ? wapi->env : nullptr;
}

aud_external_loop_t* wapi_get_external_loop(const wapi_t* wapi)
{
    // A null wapi gives a null loop.
    return wapi != nullptr ? wapi->adapter : nullptr;
}
