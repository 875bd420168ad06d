/*
 * Keeps, for each lookup client, a list of pending lookups, each holding a key handed to the
 * caller, a request id sent to the domain manager, and a result callback. The device and SDP
 * client kinds share one common part and differ only in the cancel opcode they send. Adding a
 * pending lookup allocates an entry and appends it to the list. Cancelling by key sends a cancel
 * message with that entry's request id, unlinks it, reports CANCELLED to its callback and frees
 * it. Deleting a client sends a cancel for every remaining entry without calling any callback,
 * then frees everything.
 */
#include "weft/ddp_lookup.h"

#include "weft/wapi_core.h"
#include "weft/wapi_ddp.h"

#include <cstdlib>

namespace
{

// One heap entry per pending lookup, linked into the client's pending list through node.
struct PendingLookup
{
    aud_list_node_t node;
    // key identifies the lookup to the caller, while request_id is what the cancel message
    // carries; they come from separate client counters.
    uint32_t key;
    uint16_t request_id;
    ddp_lookup_result_fn callback;
    void* context;
    void* user_value;
};

// Works because add_pending initialises each node with its own entry as owner.
PendingLookup* pendingOf(aud_list_node_t* node)
{
    return static_cast<PendingLookup*>(node->owner);
}

void initClient(ddp_lookup_client_t* client, aud_env_t* env, wapi_core_component* component, uint16_t cancelOpcode)
{
    client->env = env;
    client->component = component;
    aud_list_init(&client->pending);
    client->cancel_opcode = cancelOpcode;
}

// One cancel message for the lookup, from the owner component to the
// domain manager.
aud_error_t sendCancel(ddp_lookup_client_t* client, const PendingLookup* lookup)
{
    wapi_ddp_component* channel = wapi_core_component_get_ddp_component(client->component);
    // Without a DDP channel no cancel is sent and the entry is left to the caller to handle.
    if (channel == nullptr)
        return AUD_ERR_NOTINITIALISED;
    wapi_ddp_packet_t packet {};
    // The packet is built in the client's single packet buffer, addressed from the owner
    // component's id to the domain manager, and holds one message with no payload.
    aud_error_t err = wapi_ddp_packet_init(&packet, client->packet, sizeof client->packet,
                                           wapi_core_component_get_id(client->component), WAPI_DDP_ID_MANAGER);
    if (err == AUD_SUCCESS)
        err = wapi_ddp_packet_add_message(&packet, client->cancel_opcode, lookup->request_id, 0, nullptr, 0);
    if (err == AUD_SUCCESS)
        err = wapi_ddp_component_send(channel, packet.buffer, packet.length);
    return err;
}

void deleteClient(ddp_lookup_client_t* client)
{
    // Pops until the list is empty; callbacks are not called here, so pending results are dropped
    // silently.
    while (aud_list_node_t* n = aud_list_pop_front(&client->pending))
    {
        PendingLookup* lookup = pendingOf(n);
        // Nobody is left to hear a failed cancel.
        (void) sendCancel(client, lookup);
        std::free(lookup);
    }
    std::free(client);
}

// Client must have a ddp_lookup_client_t member named common; calloc zeroes the counters, so the
// first key and request id are both 1.
template <typename Client>
aud_error_t newClient(aud_env_t* env, wapi_core_component* component, uint16_t cancelOpcode, Client** out)
{
    if (out == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    *out = nullptr;
    auto* client = static_cast<Client*>(std::calloc(1, sizeof(Client)));
    if (client == nullptr)
        return AUD_ERR_NOMEMORY;
    initClient(&client->common, env, component, cancelOpcode);
    *out = client;
    return AUD_SUCCESS;
}

} // namespace

aud_error_t ddp_device_lookup_client_new(aud_env_t* env, wapi_core_component* component,
                                         ddp_device_lookup_client_t** out)
{
    // The device and SDP constructors differ only in the cancel opcode stored for later cancels.
    return newClient(env, component, DDP_OPCODE_DEVICE_LOOKUP_CANCEL, out);
}

aud_error_t ddp_sdp_lookup_client_new(aud_env_t* env, wapi_core_component* component, ddp_sdp_lookup_client_t** out)
{
    return newClient(env, component, DDP_OPCODE_SDP_LOOKUP_CANCEL, out);
}

void ddp_device_lookup_client_delete(ddp_device_lookup_client_t* client)
{
    if (client != nullptr)
        deleteClient(&client->common);
}

void ddp_sdp_lookup_client_delete(ddp_sdp_lookup_client_t* client)
{
    if (client != nullptr)
        deleteClient(&client->common);
}

aud_error_t ddp_device_lookup_cancel(ddp_device_lookup_client_t* client, uint32_t key)
{
    if (client == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    // Linear scan; only the first entry with a matching key is handled before returning.
    for (aud_list_node_t* n = client->common.pending.first; n != nullptr; n = n->next)
    {
        PendingLookup* lookup = pendingOf(n);
        if (lookup->key != key)
            continue;
        // The send result is returned, but the entry is unlinked, reported and freed even when the
        // cancel could not be sent.
        const aud_error_t err = sendCancel(&client->common, lookup);
        aud_list_remove(n);
        // The callback runs after unlinking, so it already sees the pending count without this
        // lookup.
        if (lookup->callback != nullptr)
            lookup->callback(lookup->context, DDP_LOOKUP_STATUS_CANCELLED, lookup->user_value);
        std::free(lookup);
        return err;
    }
    return AUD_ERR_NOTFOUND;
}

aud_error_t ddp_lookup_client_add_pending(ddp_lookup_client_t* client, ddp_lookup_result_fn callback, void* context,
                                          void* user_value, uint32_t* out_key)
{
    if (client == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    auto* lookup = static_cast<PendingLookup*>(std::calloc(1, sizeof(PendingLookup)));
    if (lookup == nullptr)
        return AUD_ERR_NOMEMORY;
    aud_list_node_init(&lookup->node, lookup);
    // Pre-increment on zeroed counters: the first call on a new client gives key 1 and request id
    // 1, the second gives 2 and 2.
    lookup->key = ++client->key_counter;
    lookup->request_id = ++client->request_id;
    lookup->callback = callback;
    lookup->context = context;
    lookup->user_value = user_value;
    aud_list_push_back(&client->pending, &lookup->node);
    // out_key is optional; without it the caller cannot cancel this lookup by key.
    if (out_key != nullptr)
        *out_key = lookup->key;
    return AUD_SUCCESS;
}

uint32_t ddp_lookup_client_pending_count(const ddp_lookup_client_t* client)
{
    return client != nullptr ? client->pending.count : 0;
}
