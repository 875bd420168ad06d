#pragma once

// The component core: the list of the library's components (one per browse
// object, routing device set and ConMon client), their 16-bit component
// ids, the Weft domain each of them is in, and the events through which a
// change of domain reaches them.
//
// The components themselves are C++ classes with shared ownership inside;
// everything here is the procedural face of them and never lets an
// exception out.

#include "weft/aud_env.h"
#include "weft/aud_error.h"
#include "weft/aud_id.h"
#include "weft/aud_list.h"
#include "weft/aud_sockaddr.h"

#include <cstdint>

// 128 bits: all ones is the ad-hoc domain (no domain manager), all zero
// means not yet known, anything else is a managed domain.
typedef aud_id128_t wapi_domain_id_t;

typedef struct wapi_domain_info
{
    wapi_domain_id_t id;
    uint32_t capability_mask;
    // Four bits; bit 0 is ad-hoc (DNS-SD) browsing.
    uint32_t flags;
} wapi_domain_info_t;

// Info of the ad-hoc domain as the domain handler gives it.
#define WAPI_ADHOC_CAPABILITY_MASK 0x1FFFFFFFu
#define WAPI_ADHOC_FLAGS 5u
// Info a component takes when the core cannot ask a domain handler. Read
// as {id, flags 5, capability mask 3}: flags 5 as the handler's ad-hoc
// domain has them, mask 3 as a component pinned to the ad-hoc domain gets.
#define WAPI_DEFAULT_FLAGS 5u
#define WAPI_DEFAULT_CAPABILITY_MASK 3u
// Info of a component pinned explicitly to the ad-hoc domain.
#define WAPI_PINNED_FLAGS 0u
#define WAPI_PINNED_CAPABILITY_MASK 3u

// Domain states.
#define WAPI_DOMAIN_STATE_NOT_CONNECTED 1
#define WAPI_DOMAIN_STATE_CONNECTED 2

// Mode of a core without a mode callback.
#define WAPI_MODE_DEFAULT 3

// Component event types.
#define WAPI_COMPONENT_EVENT_DOMAIN_CHANGING 0u
#define WAPI_COMPONENT_EVENT_DOMAIN_CHANGED 1u
#define WAPI_COMPONENT_EVENT_DOMAIN_STATE 2u
#define WAPI_COMPONENT_EVENT_FLAGS 3u
#define WAPI_COMPONENT_EVENT_CAPABILITIES 4u

typedef struct wapi_component_event
{
    uint32_t type;
    wapi_domain_id_t domain_id;
    uint32_t capability_mask;
    uint32_t flags;
    uint32_t domain_state;
} wapi_component_event_t;

class wapi_core_component;
class wapi_ddp_component;
struct wapi_ddp_transport;
struct wapi_ddp_message;

typedef void (*wapi_component_event_fn)(wapi_core_component* component, const wapi_component_event_t* event);
// Receives each message of a DDP packet addressed to the component; an
// error stops the packet.
typedef aud_error_t (*wapi_ddp_receive_fn)(void* context, wapi_ddp_component* channel,
                                           const struct wapi_ddp_message* message);

// What the core asks its owner. Any entry may be null.
typedef struct wapi_core_callbacks
{
    void* user_data;
    int (*mode)(void* user_data);
    struct wapi_ddp_transport* (*transport)(void* user_data);
    // SUCCESS with the current domain's info in *out; anything else makes
    // the core use the default info.
    aud_error_t (*domain_info)(void* user_data, void* argument, wapi_domain_info_t* out);
    aud_error_t (*address)(void* user_data, int which, aud_sockaddr_t* out);
    int (*domain_state)(void* user_data, void* argument);
} wapi_core_callbacks_t;

typedef struct wapi_core
{
    aud_env_t* env;
    // Nodes of the registered components, in registration order.
    aud_list_t components;
    uint16_t first_id;
    uint16_t last_id;
    uint16_t next_id;
    wapi_core_callbacks_t callbacks;
    // Depth of the announcement walks running (callbacks may announce
    // again); deletions wait until it is back at zero.
    uint32_t announcing;
} wapi_core_t;

// Core.
aud_error_t wapi_core_init(wapi_core_t* core, aud_env_t* env, const wapi_core_callbacks_t* callbacks_or_null);
// INVALIDSTATE while components remain.
aud_error_t wapi_core_fini(wapi_core_t* core);
wapi_core_t* wapi_env_get_core(const aud_env_t* env);
// Returns last - first, or 0 when last is below first.
uint16_t wapi_core_set_id_range(wapi_core_t* core, uint16_t first, uint16_t count);
void wapi_core_shift_ids(wapi_core_t* core, int offset);
wapi_core_component* wapi_core_find_component(const wapi_core_t* core, uint16_t id);
void wapi_core_notify_domain_change(wapi_core_t* core, void* argument);
void wapi_core_notify_domain_state(wapi_core_t* core, void* argument);
// Cuts every registered component loose from the core and its transport
// (they stay alive for their owners to delete, without events) and
// returns how many there were. For a core whose owner goes away first.
unsigned wapi_core_detach_components(wapi_core_t* core);

// Components.
// Null when no id is free or memory runs out.
wapi_core_component* wapi_core_component_create(wapi_core_t* core, void* context, wapi_component_event_fn event_callback,
                                                wapi_ddp_receive_fn packet_callback);
// During an announcement the component gets no more events and is
// destroyed when the walk ends; otherwise at once.
void wapi_core_component_delete(wapi_core_component* component);
// Null follows the core's domain; an explicit id must be the ad-hoc one
// (NOTSUPPORTED otherwise, nothing changed).
aud_error_t wapi_core_component_set_domain(wapi_core_component* component, const wapi_domain_id_t* id_or_null);

void* wapi_core_component_get_context(const wapi_core_component* component);
wapi_ddp_component* wapi_core_component_get_ddp_component(const wapi_core_component* component);
// Null for a null component.
const wapi_domain_id_t* wapi_core_component_get_domain_id(const wapi_core_component* component);
uint32_t wapi_core_component_get_domain_flags(const wapi_core_component* component);
uint32_t wapi_core_component_get_domain_capabilities(const wapi_core_component* component);
uint32_t wapi_core_component_get_domain_state(const wapi_core_component* component);
int wapi_core_component_is_domain_changing(const wapi_core_component* component);
int wapi_core_component_get_domain_mode(const wapi_core_component* component);
// 0 for a null component.
uint16_t wapi_core_component_get_id(const wapi_core_component* component);
void wapi_core_component_enable_events(wapi_core_component* component, int on);
aud_error_t wapi_core_component_set_id(wapi_core_component* component, uint16_t id);
// NOTCONN while no domain manager connection gives one.
aud_error_t wapi_core_component_get_domain_address(const wapi_core_component* component, int which,
                                                   aud_sockaddr_t* out);

// Event accessors (0 or null for a null event).
uint32_t wapi_component_event_get_type(const wapi_component_event_t* event);
const wapi_domain_id_t* wapi_component_event_get_domain_id(const wapi_component_event_t* event);
uint32_t wapi_component_event_get_domain_flags(const wapi_component_event_t* event);
uint32_t wapi_component_event_get_domain_capabilities(const wapi_component_event_t* event);
uint32_t wapi_component_event_get_domain_state(const wapi_component_event_t* event);

// The ad-hoc domain id (all ones) and a test for it.
const wapi_domain_id_t* wapi_domain_id_adhoc(void);
int wapi_domain_id_is_adhoc(const wapi_domain_id_t* id);
