#pragma once

// The library's top-level object: the application makes it first and
// deletes it last; every browse object, routing device set and ConMon
// client is made on its env. It holds the envs, the event loop's
// external-loop adapter through which the application pumps the library,
// the domain handler, the DDP transport and the component core.

#include "weft/aud_env.h"
#include "weft/aud_error.h"
#include "weft/aud_external_loop.h"
#include "weft/wapi_core.h"
#include "weft/wapi_ddp.h"

#include <cstdint>

struct weft_domain_handler;

typedef struct wapi_config
{
    // Keepalive interval of the domain handler in seconds; null: 120.
    const unsigned* keepalive_interval;
} wapi_config_t;

typedef struct wapi
{
    aud_env_t* global_env;
    // The private env, with log object and event loop, that carries the core.
    aud_env_t* env;
    wapi_core_t core;
    aud_external_loop_t* adapter;
    struct weft_domain_handler* handler;
    wapi_ddp_transport_t* transport;
    uint8_t transport_buffer[WAPI_DDP_BUFFER_SIZE];
} wapi_t;

aud_error_t wapi_new(wapi_t** out);
// INVALIDPARAMETER for a null out; *out is null after any failure.
aud_error_t wapi_new_with_config(const wapi_config_t* config_or_null, wapi_t** out);
// Null is ignored. Delete every component first: survivors are cut loose
// from the core (with one Warning line on the env's log) and must still be
// deleted by their owners.
void wapi_delete(wapi_t* wapi);
aud_env_t* wapi_get_env(const wapi_t* wapi);
aud_external_loop_t* wapi_get_external_loop(const wapi_t* wapi);
