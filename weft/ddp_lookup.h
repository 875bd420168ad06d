#pragma once

// DDP lookup clients: the device lookups and SDP lookups that a browse
// object or routing device set would ask of a domain manager. Each client
// keeps its pending lookups; deleting the client, or cancelling one
// lookup, sends the manager a cancel message through the owner
// component's DDP channel. Lookups are started only with a domain manager,
// so in the ad-hoc domain the lists stay empty.

#include "weft/aud_env.h"
#include "weft/aud_error.h"
#include "weft/aud_list.h"

#include <cstdint>

class wapi_core_component;

// Opcodes of the cancel messages.
#define DDP_OPCODE_DEVICE_LOOKUP_CANCEL 0x200Au
#define DDP_OPCODE_SDP_LOOKUP_CANCEL 0x200Du

// Result status given to a cancelled lookup's callback.
#define DDP_LOOKUP_STATUS_CANCELLED 3

#define DDP_LOOKUP_PACKET_SIZE 64u

typedef void (*ddp_lookup_result_fn)(void* context, int status, void* user_value);

typedef struct ddp_lookup_client
{
    aud_env_t* env;
    wapi_core_component* component;
    uint16_t request_id;
    uint8_t packet[DDP_LOOKUP_PACKET_SIZE];
    uint32_t key_counter;
    aud_list_t pending;
    uint16_t cancel_opcode;
} ddp_lookup_client_t;

typedef struct ddp_device_lookup_client
{
    ddp_lookup_client_t common;
} ddp_device_lookup_client_t;

typedef struct ddp_sdp_lookup_client
{
    ddp_lookup_client_t common;
} ddp_sdp_lookup_client_t;

// INVALIDPARAMETER for a null out, NOMEMORY.
aud_error_t ddp_device_lookup_client_new(aud_env_t* env, wapi_core_component* component,
                                         ddp_device_lookup_client_t** out);
aud_error_t ddp_sdp_lookup_client_new(aud_env_t* env, wapi_core_component* component, ddp_sdp_lookup_client_t** out);
// Cancels every pending lookup (without calling their callbacks), then
// frees the client. Null is ignored.
void ddp_device_lookup_client_delete(ddp_device_lookup_client_t* client);
void ddp_sdp_lookup_client_delete(ddp_sdp_lookup_client_t* client);
// Sends the lookup's cancel message, calls its callback with
// DDP_LOOKUP_STATUS_CANCELLED and forgets it; the send's result.
// NOTFOUND for a key that is not pending.
aud_error_t ddp_device_lookup_cancel(ddp_device_lookup_client_t* client, uint32_t key);

// Registers a pending lookup (the step a lookup's start takes once its
// request is out) and gives its key. NOMEMORY.
aud_error_t ddp_lookup_client_add_pending(ddp_lookup_client_t* client, ddp_lookup_result_fn callback, void* context,
                                          void* user_value, uint32_t* out_key);
uint32_t ddp_lookup_client_pending_count(const ddp_lookup_client_t* client);
