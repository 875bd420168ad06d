#pragma once

// The domain handler: the part of the library that would connect to a
// Weft domain manager (TLS client, login object, keepalive timer) and keep
// the library's view of the managed domains. Here it stays in the ad-hoc
// domain and never connects; it answers the component core from that.

#include "weft/aud_error.h"
#include "weft/aud_event_loop.h"
#include "weft/aud_external_loop.h"
#include "weft/aud_sockaddr.h"
#include "weft/tls_tcp_client.h"
#include "weft/wapi_core.h"
#include "weft/weft_byte_buffer.h"
#include "weft/weft_login.h"

#include <cstddef>
#include <cstdint>

struct wapi;

// Connection state of a handler connected to its domain manager.
#define WEFT_DOMAIN_CONNECTION_CONNECTED 10
#define WEFT_DOMAIN_HANDLER_MODE 2
#define WEFT_DOMAIN_HANDLER_FIRST_ID 1
#define WEFT_DOMAIN_HANDLER_ID_COUNT 0
#define WEFT_DOMAIN_KEEPALIVE_DEFAULT_SECONDS 120u
#define WEFT_DOMAIN_TABLE_CAPACITY 4u
// Change flag of a new current domain.
#define WEFT_DOMAIN_CHANGE_CURRENT 0x4u

typedef struct weft_domain_handler weft_domain_handler_t;

typedef struct weft_domain_handler_callbacks
{
    // A DDP packet from the domain manager.
    aud_error_t (*ddp_packet)(void* user_data, const uint8_t* packet, size_t length);
    void (*domain_changed)(void* user_data, weft_domain_handler_t* handler);
    void (*access_changed)(void* user_data, weft_domain_handler_t* handler);
} weft_domain_handler_callbacks_t;

typedef struct weft_domain_record
{
    wapi_domain_id_t id;
    uint32_t flags;
    uint32_t capability_mask;
} weft_domain_record_t;

struct weft_domain_handler
{
    aud_env_t* env;
    struct wapi* user_data;
    int connection_state;
    // The TLS client's sockets that the handler watches (read set).
    aud_fdsets_t watched;
    weft_domain_record_t current;
    uint32_t change_flags;
    uint32_t managed_flags;
    uint32_t managed_capabilities;
    weft_domain_record_t* domains;
    size_t domain_count;
    size_t domain_capacity;
    int adhoc_selected;
    weft_byte_buffer_t buffers[3];
    weft_login_t* login;
    tls_tcp_client_t* tls;
    unsigned keepalive_interval;
    aud_timer_t* keepalive_timer;
    weft_domain_handler_callbacks_t callbacks;
};

// INVALIDPARAMETER for a null wapi or out; NOMEMORY; FAULT or a mapped
// system error when the TLS client cannot be set up.
aud_error_t weft_domain_handler_new(struct wapi* wapi, const weft_domain_handler_callbacks_t* callbacks_or_null,
                                    const unsigned* keepalive_seconds_or_null, weft_domain_handler_t** out);
// Null is ignored.
void weft_domain_handler_delete(weft_domain_handler_t* handler);

// Answers for the component core.
int weft_domain_handler_get_mode(const weft_domain_handler_t* handler);
uint16_t weft_domain_handler_get_first_id(const weft_domain_handler_t* handler);
uint16_t weft_domain_handler_get_id_count(const weft_domain_handler_t* handler);
// Null for a null handler.
const weft_domain_record_t* weft_domain_handler_get_current_domain(const weft_domain_handler_t* handler);
int weft_domain_handler_get_connection_state(const weft_domain_handler_t* handler);
int weft_domain_handler_is_connected(const weft_domain_handler_t* handler);
// The current managed domain's flags and capability mask (0 without a handler).
uint32_t weft_domain_handler_get_domain_flags(const weft_domain_handler_t* handler);
uint32_t weft_domain_handler_get_domain_capabilities(const weft_domain_handler_t* handler);
// NOTCONN while not connected.
aud_error_t weft_domain_handler_get_address(const weft_domain_handler_t* handler, int which, aud_sockaddr_t* out);
// INVALIDSTATE unless connected.
aud_error_t weft_domain_handler_send_ddp(weft_domain_handler_t* handler, const uint8_t* packet, size_t length);

// The built-in certificate authority (PEM), and a test seam that replaces
// it for the handlers made afterwards (null restores it).
const char* weft_domain_handler_builtin_ca(void);
void weft_domain_handler_set_ca_override(const char* pem_or_null);
