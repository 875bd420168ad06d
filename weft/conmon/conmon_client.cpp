// The ConMon client core: configuration, request slots, the reader that
// dispatches responses and events, readiness, the remote-device tables and
// the message accessors.

#include "weft/aud_log.h"
#include "weft/aud_util.h"
#include "weft/conmon/conmon_client_impl.h"

#include <arpa/inet.h>
#include <cassert>
#include <cstdlib>
#include <cstring>

// The vendor id that conmon_client_send_control_message checks against: a body for this vendor
// must be longer than 7 bytes, or the send fails with AUD_ERR_MSGSIZE before anything goes out.
const aud_id64_t CONMON_VENDOR_ID_WEFTLABS = { { 'W', 'e', 'f', 't', 'l', 'a', 'b', 's' } };

namespace
{

aud_log_t* logOf(const conmon_client* client)
{
    return aud_env_get_log(client->env);
}

// A domain id whose bytes are all 0 counts as no domain at all. Readiness, control sends and
// selector-1 monitoring registration all test for it.
bool domainIsZero(const wapi_domain_id_t* id)
{
    for (uint8_t b : id->data)
        if (b != 0)
            return false;
    return true;
}

// Hands back the library's adhoc domain id. conmon_client_get_domain_id reports it for a null
// client or one without a component, so such a client reads as adhoc.
const wapi_domain_id_t* allOnes()
{
    return wapi_domain_id_adhoc();
}

bool isAdhoc(const conmon_client* client)
{
    return wapi_domain_id_is_adhoc(conmon_client_get_domain_id(client)) != 0;
}

// Two instance ids are equal only when all 8 device-id bytes and the process id match.
bool instanceEqual(const aud_instance_id_t& a, const aud_instance_id_t& b)
{
    return std::memcmp(a.device_id.data, b.device_id.data, 8) == 0 && a.process_id == b.process_id;
}

void completeRequest(conmon_client* client, conmon_client_request_t* slot, aud_error_t err)
{
    // Taken before the release, because releasing sets slot->callback to null. The callback still
    // receives the slot pointer, which by then is free and may already hold a new request.
    const conmon_client_response_fn callback = slot->callback;
    // Released first: the callback may send the next request into the slot.
    conmon_client_release_request_slot(client, slot);
    if (callback != nullptr)
        callback(client, slot, err);
}

// Fills system_interfaces[i] from each reported interface's index, for the first interface_count
// entries. fn is only the caller name used in the log line.
void lookupInterfaces(conmon_client* client, const char* fn)
{
    for (unsigned i = 0; i < client->interface_count; ++i)
    {
        // Cleared first, so an interface with index 0 ends up as an empty entry rather than
        // keeping the previous lookup.
        client->system_interfaces[i] = aud_interface_t {};
        if (client->interfaces[i].index == 0)
            continue;
        const aud_error_t err = aud_interface_find_by_index(&client->system_interfaces[i], client->interfaces[i].index);
        // Stops at the first failed lookup. Entries after it are not looked up on this call.
        if (err != AUD_SUCCESS)
        {
            aud_log_printf(logOf(client), AUD_LOG_WARNING, "%s: Error initialising interfaces: %s", fn,
                           aud_error_format(err, client->errbuf));
            return;
        }
    }
    // The client-side channel set is empty with this library's mask.
    aud_log_printf(logOf(client), AUD_LOG_INFO, "%s: starting\n", "conmon_client_channels_update");
}

// Applies a subscription-status list in one of two ways, chosen by the header's kind. A nonzero
// kind merges the entries into tables[0], keyed by channel type, name and value. Kind 0 rebuilds
// tables[1] from scratch, and only once second_table_enabled is set.
void updateRemoteTables(conmon_client* client, const uint8_t* message, size_t length)
{
    uint16_t count = 0, kind = 0;
    // A header that does not parse leaves both tables as they were.
    if (conmon_ipc_read_subscription_header(message, length, &count, &kind) != AUD_SUCCESS)
        return;
    if (kind != 0)
    {
        conmon_client_remote_table_t* table = client->tables[0];
        unsigned changed = 0;
        for (uint16_t i = 0; i < count; ++i)
        {
            conmon_ipc_subscription_entry_t e {};
            // An entry that fails to read ends the merge. The entries before it stay applied.
            if (conmon_ipc_read_subscription_entry(message, length, i, &e) != AUD_SUCCESS)
                break;
            bool touched = false;
            conmon_client_remote_t* r = conmon_client_remote_table_find(table, e.channel_type, e.name, e.value);
            // No entry with this channel type, name and value exists yet. A free slot is taken,
            // and when the table is full (NOBUFS) the rest of the list is dropped.
            if (r == nullptr)
            {
                if (conmon_client_remote_table_add(table, &r) != AUD_SUCCESS)
                    break;
                // The nonzero flags mark the slot as used: table_add treats flags 0 as free, and
                // table_find needs one of the low three bits. The setters below then add or remove
                // their own bits.
                r->flags = 0x27;
                r->channel_type = e.channel_type;
                aud_strlcpy(r->name, e.name, sizeof r->name);
                r->value = e.value;
                r->status = e.status;
                touched = true;
            }
            // Each setter returns 1 when it changed the entry. Because |= does not short-circuit,
            // all five setters run even after one has reported a change.
            touched |= conmon_client_remote_set_instance_id(
                           r, (e.flags & CONMON_IPC_SUBSCRIPTION_FLAG_INSTANCE) != 0 ? &e.instance_id : nullptr) != 0;
            touched |= conmon_client_remote_set_addresses(
                           r, (e.flags & CONMON_IPC_SUBSCRIPTION_FLAG_ADDRESSES) != 0 ? &e : nullptr) != 0;
            touched |= conmon_client_remote_set_status(r, e.status) != 0;
            touched |= conmon_client_remote_set_byte_a(r, e.byte_a) != 0;
            touched |= conmon_client_remote_set_byte_b(r, e.byte_b) != 0;
            // The count stops growing at the table size.
            if (touched && changed < CONMON_CLIENT_REMOTE_TABLE_SIZE)
                ++changed;
        }
        return;
    }
    // From here on is the snapshot path. It does nothing until a CONMON_IPC_OP_0320 response has
    // set second_table_enabled.
    if (!client->second_table_enabled)
        return;
    conmon_client_remote_table_t* table = client->tables[1];
    // Cleared first, so a device missing from this list is gone from the snapshot.
    conmon_client_remote_table_clear(table);
    // List index i goes to entries[i]. Entries beyond the capacity are dropped: with capacity 4
    // and count 6, only items 0 to 3 are stored.
    for (uint16_t i = 0; i < count && i < table->capacity; ++i)
    {
        conmon_ipc_subscription_entry_t e {};
        if (conmon_ipc_read_subscription_entry(message, length, i, &e) != AUD_SUCCESS)
            break;
        conmon_client_remote_t* r = &table->entries[i];
        r->flags = 0x27;
        r->channel_type = e.channel_type;
        aud_strlcpy(r->name, e.name, sizeof r->name);
        r->value = e.value;
        r->status = e.status;
        // The return values are ignored here, since the entry was just cleared and is being built
        // from nothing.
        conmon_client_remote_set_instance_id(
            r, (e.flags & CONMON_IPC_SUBSCRIPTION_FLAG_INSTANCE) != 0 ? &e.instance_id : nullptr);
        conmon_client_remote_set_addresses(r, (e.flags & CONMON_IPC_SUBSCRIPTION_FLAG_ADDRESSES) != 0 ? &e : nullptr);
    }
}

// Reads a little-endian channel type at offset 10, a selector at 12 and flags at 14. It then hands
// the message head and body to the callback registered for that type and selector. Nothing is
// delivered when the type or selector is out of range, the datagram is too short, or no callback
// is set.
void deliverMonitoring(conmon_client* client, const uint8_t* message, size_t length, bool withSource)
{
    const uint16_t type = conmon_get_le16(message + 10);
    const uint16_t selector = conmon_get_le16(message + 12);
    const uint16_t flags = conmon_get_le16(message + 14);
    if (type >= CONMON_CHANNEL_TYPE_COUNT || selector > 1)
        return;
    // With a source, a name taken from offset 16 comes before the head, which then starts at 48.
    // Without one, the head starts at 16.
    const size_t headAt = withSource ? 48 : 16;
    if (length < headAt + CONMON_MESSAGE_HEAD_SIZE)
        return;
    conmon_client_message_fn callback = client->message_callbacks[type][selector];
    if (callback == nullptr)
        return;
    // Only control messages without a source are filtered. The scope sits in bits 8 and 9 of the
    // flags: scope 2 is delivered only in the adhoc domain, scope 3 only in a domain that is
    // neither adhoc nor zero. For example, flags 0x0300 give scope 3.
    if (!withSource && type == CONMON_CHANNEL_TYPE_CONTROL)
    {
        const unsigned scope = (flags >> 8) & 3u;
        if (scope == 2 && !isAdhoc(client))
            return;
        if (scope == 3 && (isAdhoc(client) || domainIsZero(conmon_client_get_domain_id(client))))
            return;
    }
    const auto* head = reinterpret_cast<const conmon_message_head_t*>(message + headAt);
    const auto* body = reinterpret_cast<const conmon_message_body_t*>(message + headAt + CONMON_MESSAGE_HEAD_SIZE);
    if (withSource)
    {
        // While the callback runs, the source name and head let
        // conmon_client_get_device_name_by_instance_id name the sender.
        conmon_copy_text(client->delivery_source, sizeof client->delivery_source, message + 16, CONMON_IPC_NAME_SIZE);
        client->delivery_head = head;
        client->delivering = 1;
    }
    callback(client, static_cast<conmon_channel_type_t>(type), static_cast<conmon_channel_direction_t>(selector), head,
             body);
    // Cleared once the callback returns, so the source name can be looked up only from inside the
    // callback.
    client->delivering = 0;
    client->delivery_head = nullptr;
    client->delivery_source[0] = '\0';
}

// Handles unsolicited datagrams by opcode. An opcode not listed here is ignored.
void handleEvent(conmon_client* client, const uint8_t* message, size_t length, uint16_t opcode)
{
    switch (opcode)
    {
    case CONMON_IPC_OP_INTERFACES:
    {
        uint16_t count = 0;
        conmon_ipc_interface_t list[CONMON_IPC_INTERFACE_MAX] {};
        if (conmon_ipc_read_interfaces(message, length, &count, list) != AUD_SUCCESS)
            return;
        // The whole fixed-size array is compared, slots past count included. Interfaces are copied
        // and looked up again only when something differs, but the interfaces callback fires on
        // every such event.
        if (count != client->interface_count || std::memcmp(list, client->interfaces, sizeof list) != 0)
        {
            client->interface_count = count;
            std::memcpy(client->interfaces, list, sizeof list);
            lookupInterfaces(client, "conmon_client_handle_local_event_message");
        }
        if (client->interfaces_changed_callback != nullptr)
            client->interfaces_changed_callback(client);
        return;
    }
    case CONMON_IPC_OP_DEVICE_NAME:
    {
        char name[CONMON_IPC_NAME_SIZE];
        // The name is taken from offset 10. The callback fires only when it differs from the
        // stored name.
        conmon_copy_text(name, sizeof name, message + 10, CONMON_IPC_NAME_SIZE);
        if (std::strcmp(name, client->local_name) != 0)
        {
            aud_strlcpy(client->local_name, name, sizeof client->local_name);
            if (client->name_changed_callback != nullptr)
                client->name_changed_callback(client);
        }
        return;
    }
    case CONMON_IPC_OP_DEVICE_TEXT:
        // The text is stored without notifying anyone.
        conmon_copy_text(client->local_text, sizeof client->local_text, message + 10, CONMON_IPC_TEXT_SIZE);
        return;
    case CONMON_IPC_OP_MONITORING:
        deliverMonitoring(client, message, length, false);
        return;
    case CONMON_IPC_OP_MONITORING_SOURCE:
        deliverMonitoring(client, message, length, true);
        return;
    case CONMON_IPC_OP_SUBSCRIPTION_STATUS:
        updateRemoteTables(client, message, length);
        return;
    default:
        return;
    }
}

// Matches a reply to its request by sequence number. The link's connect record is checked first,
// then the request slots. A reply whose opcode differs from the request's completes it with
// AUD_ERR_INVALIDDATA.
void handleResponse(conmon_client* client, const uint8_t* message, size_t length, const conmon_ipc_header_t& h)
{
    static const char* const fn = "conmon_client_handle_local_response";
    const uint16_t status = h.status & CONMON_IPC_STATUS_CODE_MASK;
    // Only a response or an error completes a request; a datagram that
    // says it is a request completes nothing.
    if (status == CONMON_IPC_STATUS_REQUEST)
    {
        aud_log_printf(logOf(client), AUD_LOG_INFO, "%s: Unhandled response seqnum=0x%04x opcode=0x%04x", fn, h.seq,
                       h.opcode);
        return;
    }
    // The connect record lives in the link, not in the slots. Keepalive replies clear it,
    // disconnect replies leave it, and connect replies go to the link.
    conmon_client_request_t* record = conmon_client_local_get_connect_request(client->link);
    if (record->in_use && record->seq == h.seq)
    {
        if (h.opcode == CONMON_IPC_OP_KEEPALIVE)
        {
            *record = conmon_client_request_t {};
            return;
        }
        if (h.opcode == CONMON_IPC_OP_DISCONNECT)
            return;
        if (h.opcode == CONMON_IPC_OP_CONNECT)
        {
            conmon_client_local_on_connect_response(client->link, message, length, record);
            return;
        }
        aud_log_printf(logOf(client), AUD_LOG_ERROR, "%s: Response seqnum=0x%04x has opcode 0x%04x, expected 0x%04x",
                       fn, h.seq, h.opcode, record->opcode);
        // The callback is saved before the record is reset, and then receives the pointer to the
        // now-cleared record.
        const conmon_client_response_fn callback = record->callback;
        *record = conmon_client_request_t {};
        if (callback != nullptr)
            callback(client, record, AUD_ERR_INVALIDDATA);
        return;
    }
    conmon_client_request_t* slot = nullptr;
    // Slots stay null until conmon_client_pre_connect allocates them, so before the first connect
    // every reply is unmatched.
    for (uint32_t i = 0; client->slots != nullptr && i < client->slot_count; ++i)
        if (client->slots[i].in_use && client->slots[i].seq == h.seq)
        {
            slot = &client->slots[i];
            break;
        }
    if (slot == nullptr)
    {
        aud_log_printf(logOf(client), AUD_LOG_INFO, "%s: Unhandled response seqnum=0x%04x opcode=0x%04x", fn, h.seq,
                       h.opcode);
        return;
    }
    if (h.opcode != slot->opcode)
    {
        aud_log_printf(logOf(client), AUD_LOG_ERROR, "%s: Response seqnum=0x%04x has opcode 0x%04x, expected 0x%04x",
                       fn, h.seq, h.opcode, slot->opcode);
        completeRequest(client, slot, AUD_ERR_INVALIDDATA);
        return;
    }
    // Side effects happen only for the plain response status. An error status still completes the
    // slot, with the error that conmon_ipc_status_to_error maps it to.
    if (status == CONMON_IPC_STATUS_RESPONSE)
    {
        if (h.opcode == CONMON_IPC_OP_LOCAL_NAME)
            conmon_copy_text(client->local_name, sizeof client->local_name, message + 10, CONMON_IPC_NAME_SIZE);
        else if (h.opcode == CONMON_IPC_OP_SUBSCRIBE && length > CONMON_IPC_HEADER_SIZE)
            updateRemoteTables(client, message, length);
        else if (h.opcode == CONMON_IPC_OP_0320)
            client->second_table_enabled = 1;
    }
    completeRequest(client, slot, conmon_ipc_status_to_error(status));
}

} // namespace

// Configuration.

conmon_client_config_t* conmon_client_config_new(const char* name_or_null)
{
    // calloc zeroes every field that is not set below, including explicit_domain and
    // metering_port.
    auto* config = static_cast<conmon_client_config_t*>(std::calloc(1, sizeof(conmon_client_config_t)));
    if (config == nullptr)
        return nullptr;
    // A null name leaves the configured name empty.
    if (name_or_null != nullptr)
        aud_strlcpy(config->name, name_or_null, sizeof config->name);
    // By default the server is the loopback address on CONMON_DEFAULT_SERVER_PORT.
    aud_sockaddr_init_text(&config->server_address, AUD_AF_INET, "127.0.0.1", CONMON_DEFAULT_SERVER_PORT);
    config->ipc_version = CONMON_DEFAULT_IPC_VERSION;
    config->channel_mask = CONMON_DEFAULT_CHANNEL_MASK;
    return config;
}

void conmon_client_config_delete(conmon_client_config_t* config)
{
    std::free(config);
}

// Life cycle.

aud_error_t conmon_client_new_wapi(wapi_t* wapi, const conmon_client_config_t* config, conmon_client** out)
{
    // All three arguments are required. *out is cleared only once they are known to be non-null,
    // and it stays null on every failure after that.
    if (wapi == nullptr || config == nullptr || out == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    *out = nullptr;
    aud_env_t* env = wapi_get_env(wapi);
    wapi_core_t* core = env != nullptr ? wapi_env_get_core(env) : nullptr;
    if (core == nullptr || core->callbacks.mode == nullptr)
        return AUD_ERR_INVALIDDATA;
    // The core's mode callback must report 1 or 2. This is checked before anything is allocated.
    const int mode = core->callbacks.mode(core->callbacks.user_data);
    if (mode != 1 && mode != 2)
        return AUD_ERR_INVALIDDATA;

    // Zeroed, so that if any of the steps below fails, conmon_client_delete receives the
    // half-built client with its unmade members still null.
    auto* client = static_cast<conmon_client*>(std::calloc(1, sizeof(conmon_client)));
    if (client == nullptr)
        return AUD_ERR_NOMEMORY;
    client->env = env;
    // The config is copied by value, so the caller may delete its own config once this returns.
    // The name is then forced to be terminated.
    client->config = *config;
    client->config.name[sizeof client->config.name - 1] = '\0';
    client->domain_mode = 1;
    client->max_body = CONMON_IPC_CONTROL_BODY_MAX;
    // Only the count is set here. conmon_client_pre_connect allocates the slots.
    client->slot_count = CONMON_CLIENT_REQUEST_SLOTS;
    aud_error_t err = conmon_client_local_new(client, &client->link);
    if (err == AUD_SUCCESS)
        err = conmon_client_adhoc_new(client, client->link, &client->adhoc);
    if (err == AUD_SUCCESS)
    {
        client->tables[0] = conmon_client_remote_table_new(CONMON_CLIENT_REMOTE_TABLE_SIZE);
        client->tables[1] = conmon_client_remote_table_new(CONMON_CLIENT_REMOTE_TABLE_SIZE);
        if (client->tables[0] == nullptr || client->tables[1] == nullptr)
            err = AUD_ERR_NOMEMORY;
    }
    if (err == AUD_SUCCESS)
    {
        client->component = wapi_core_component_create(core, client, nullptr, nullptr);
        if (client->component == nullptr)
            err = AUD_ERR_NOMEMORY;
        else
            client->owns_component = 1;
    }
    // The domain is set only when the config asks for an explicit one. Otherwise the component
    // keeps its own.
    if (err == AUD_SUCCESS && config->explicit_domain)
        err = wapi_core_component_set_domain(client->component, &config->domain_id);
    if (err == AUD_SUCCESS)
        err = ddp_device_lookup_client_new(env, client->component, &client->lookup);
    if (err == AUD_SUCCESS)
    {
        // Timers are made only when the environment has an event loop. The loop stops creating
        // them after the first error.
        if (aud_event_loop_t* loop = aud_env_get_event_loop(env))
            for (aud_timer_t*& t : client->domain_timers)
                if (err == AUD_SUCCESS)
                    err = aud_timer_new(loop, [](int, aud_timer_t*) {}, client, &t);
    }
    if (err != AUD_SUCCESS)
    {
        conmon_client_delete(client);
        return err;
    }
    // Events are enabled only once every part has been built.
    wapi_core_component_enable_events(client->component, 1);
    *out = client;
    return AUD_SUCCESS;
}

aud_error_t conmon_client_delete(conmon_client* client)
{
    if (client == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    // A callback that deleted its caller would leave the reader on freed memory.
    assert(!client->in_reader && "conmon_client_delete called from one of the client's callbacks");
    // With deleting set, conmon_client_update_readiness sends no event, including any that the
    // disconnect below might trigger.
    client->deleting = 1;
    // Disconnecting comes first, while the slots, tables and link all still exist.
    if (client->link != nullptr)
        conmon_client_local_disconnect(client->link);
    std::free(client->slots);
    conmon_client_remote_table_delete(client->tables[0]);
    conmon_client_remote_table_delete(client->tables[1]);
    for (aud_timer_t* t : client->domain_timers)
        if (t != nullptr)
            aud_timer_delete(t);
    ddp_device_lookup_client_delete(client->lookup);
    conmon_client_adhoc_delete(client->adhoc);
    conmon_client_local_delete(client->link);
    // A component is destroyed only if this client created it.
    if (client->owns_component)
        wapi_core_component_delete(client->component);
    std::free(client);
    return AUD_SUCCESS;
}

// Callbacks and context.

void conmon_client_set_event_callback(conmon_client* client, conmon_client_event_fn callback)
{
    if (client != nullptr)
        client->event_callback = callback;
}

void conmon_client_set_context(conmon_client* client, void* context)
{
    if (client != nullptr)
        client->context = context;
}

void* conmon_client_get_context(const conmon_client* client)
{
    return client != nullptr ? client->context : nullptr;
}

void conmon_client_set_connection_state_callback(conmon_client* client, conmon_client_fn callback)
{
    if (client != nullptr)
        client->connection_state_callback = callback;
}

void conmon_client_set_interfaces_changed_callback(conmon_client* client, conmon_client_fn callback)
{
    if (client != nullptr)
        client->interfaces_changed_callback = callback;
}

void conmon_client_set_name_changed_callback(conmon_client* client, conmon_client_fn callback)
{
    if (client != nullptr)
        client->name_changed_callback = callback;
}

conmon_client* conmon_client_event_get_client(const conmon_client_event_t* event)
{
    return event != nullptr ? event->client : nullptr;
}

uint32_t conmon_client_event_get_flags(const conmon_client_event_t* event)
{
    return event != nullptr ? event->flags : 0;
}

// Accessors.

aud_env_t* conmon_client_get_env(const conmon_client* client)
{
    // Unlike the getters further down, the accessors in this group do not check for null: client
    // must be valid.
    return client->env;
}

char* conmon_client_get_errbuf(conmon_client* client)
{
    return client->errbuf;
}

wapi_core_component* conmon_client_get_component(const conmon_client* client)
{
    return client->component;
}

conmon_client_config_t* conmon_client_get_config(conmon_client* client)
{
    return &client->config;
}

uint8_t* conmon_client_get_send_area(conmon_client* client)
{
    return client->send_area;
}

uint16_t conmon_client_get_server_flags(const conmon_client* client)
{
    return client->server_flags;
}

conmon_client_local_t* conmon_client_get_local(const conmon_client* client)
{
    return client != nullptr ? client->link : nullptr;
}

const conmon_client_remote_table_t* conmon_client_get_remote_table(const conmon_client* client, unsigned which)
{
    // Table 0 is the merged table and table 1 the snapshot. Any other index gives null.
    return client != nullptr && which < 2 ? client->tables[which] : nullptr;
}

unsigned conmon_client_requests_in_use(const conmon_client* client)
{
    return client != nullptr ? client->slots_in_use : 0;
}

const wapi_domain_id_t* conmon_client_get_domain_id(const conmon_client* client)
{
    if (client == nullptr || client->component == nullptr)
        return allOnes();
    return wapi_core_component_get_domain_id(client->component);
}

const aud_instance_id_t* conmon_client_get_local_instance_id(const conmon_client* client)
{
    // Null unless the link is connected, so an id left from an earlier connection is never handed
    // out.
    if (client == nullptr || conmon_client_local_get_state(client->link) != CONMON_CLIENT_LOCAL_CONNECTED)
        return nullptr;
    return &client->local_instance_id;
}

const char* conmon_client_get_local_name(const conmon_client* client)
{
    return client != nullptr ? client->local_name : nullptr;
}

const char* conmon_client_get_local_text(const conmon_client* client)
{
    return client != nullptr ? client->local_text : nullptr;
}

uint16_t conmon_client_get_interface_count(const conmon_client* client)
{
    return client != nullptr ? client->interface_count : 0;
}

const conmon_ipc_interface_t* conmon_client_get_interface(const conmon_client* client, unsigned index)
{
    return client != nullptr && index < client->interface_count ? &client->interfaces[index] : nullptr;
}

int conmon_client_is_subscribed_globally(const conmon_client* client, unsigned channel_type)
{
    // Set by conmon_client_subscribe_global and cleared for types 1 and up by a reset in the adhoc
    // domain.
    return client != nullptr && channel_type < CONMON_CHANNEL_TYPE_COUNT ? static_cast<int>(client->subscribed[channel_type])
                                                                        : 0;
}

const char* conmon_channel_type_name(unsigned channel_type)
{
    // Indexed by channel type, so the order must follow the channel type numbering. A type at or
    // above CONMON_CHANNEL_TYPE_COUNT gives null.
    static const char* const names[] = { "control", "metering", "status", "broadcast", "local",
                                         "serial", "keepalive", "vendor_broadcast", "monitoring" };
    return channel_type < CONMON_CHANNEL_TYPE_COUNT ? names[channel_type] : nullptr;
}

// Slots and readiness.

conmon_client_request_t* conmon_client_take_request_slot(conmon_client* client)
{
    // Null before the first connect or when all slots are taken. The search starts at next_slot,
    // so slots are used in turn. With 4 slots, next_slot 3 and slot 3 busy, slot 0 is taken and
    // next_slot becomes 1.
    if (client->slots == nullptr || client->slots_in_use >= client->slot_count)
        return nullptr;
    for (uint32_t n = 0; n < client->slot_count; ++n)
    {
        const uint32_t i = (client->next_slot + n) % client->slot_count;
        conmon_client_request_t* slot = &client->slots[i];
        if (slot->in_use)
            continue;
        *slot = conmon_client_request_t {};
        slot->in_use = 1;
        slot->local = 1;
        client->slots_in_use++;
        client->next_slot = (i + 1) % client->slot_count;
        return slot;
    }
    return nullptr;
}

void conmon_client_release_request_slot(conmon_client* client, conmon_client_request_t* slot)
{
    // A null or already free slot is ignored, so releasing twice does not decrement slots_in_use
    // twice.
    if (slot == nullptr || !slot->in_use)
        return;
    slot->in_use = 0;
    slot->callback = nullptr;
    client->slots_in_use--;
}

// Local is ready when the link is connected and the domain is not zero. Remote is never ready
// while the domain is changing. In the adhoc domain remote equals local; in another nonzero domain
// it needs component domain state 2. Each readiness that changed adds its flag to extra_flags, and
// an event goes out only when notify is set, the client is not being deleted, some flag is set and
// a callback exists.
void conmon_client_update_readiness(conmon_client* client, uint32_t extra_flags, int notify)
{
    const wapi_domain_id_t* d = conmon_client_get_domain_id(client);
    const bool changing = client->component != nullptr && wapi_core_component_is_domain_changing(client->component);
    const uint32_t local =
        conmon_client_local_get_state(client->link) == CONMON_CLIENT_LOCAL_CONNECTED && !domainIsZero(d) ? 1 : 0;
    uint32_t remote = 0;
    if (!changing)
    {
        if (wapi_domain_id_is_adhoc(d))
            remote = local;
        else if (!domainIsZero(d))
            remote = client->component != nullptr && wapi_core_component_get_domain_state(client->component) == 2;
    }
    uint32_t flags = extra_flags;
    if (local != client->local_ready)
        flags |= CONMON_CLIENT_EVENT_FLAG_LOCAL_READY;
    if (remote != client->remote_ready)
        flags |= CONMON_CLIENT_EVENT_FLAG_REMOTE_READY;
    client->local_ready = local;
    client->remote_ready = remote;
    if (notify && !client->deleting && flags != 0 && client->event_callback != nullptr)
    {
        // The event lives on the stack and is valid only during the callback.
        const conmon_client_event_t event { client, flags };
        client->event_callback(&event);
    }
}

void conmon_client_on_local_connection_changed(conmon_client* client)
{
    // The connection flag is always passed, so every link change produces an event even when
    // neither readiness changed.
    conmon_client_update_readiness(client, CONMON_CLIENT_EVENT_FLAG_CONNECTION, 1);
}

int conmon_client_is_local_ready(const conmon_client* client)
{
    return client != nullptr ? static_cast<int>(client->local_ready) : 0;
}

int conmon_client_is_remote_ready(const conmon_client* client)
{
    return client != nullptr ? static_cast<int>(client->remote_ready) : 0;
}

// Link hooks.

aud_error_t conmon_client_pre_connect(conmon_client* client)
{
    // Allocated on the first connect and kept across reconnects. They are freed only in
    // conmon_client_delete.
    if (client->slots == nullptr)
    {
        client->slots =
            static_cast<conmon_client_request_t*>(std::calloc(client->slot_count, sizeof(conmon_client_request_t)));
        if (client->slots == nullptr)
            return AUD_ERR_NOMEMORY;
    }
    aud_sockaddr_t* address = &client->config.server_address;
    if (address->sa.family == AUD_AF_UNSET)
    {
        const aud_error_t err = aud_sockaddr_resolve(address, AUD_AF_INET, "127.0.0.1", "8900");
        if (err != AUD_SUCCESS)
        {
            aud_log_printf(logOf(client), AUD_LOG_ERROR, "%s: Unknown address %s port %s", "conmon_client_pre_connect",
                           "127.0.0.1", "8900");
            return err;
        }
    }
    if (aud_sockaddr_get_port(address) == 0)
        aud_sockaddr_set_port(address, CONMON_DEFAULT_SERVER_PORT);
    return AUD_SUCCESS;
}

void conmon_client_set_ipc_connect_response_data(conmon_client* client, const conmon_ipc_connect_response_t* data)
{
    client->server_flags = data->server_flags;
    client->server_values[0] = data->values[0];
    client->server_values[1] = data->values[1];
    aud_strlcpy(client->local_name, data->name, sizeof client->local_name);
    aud_strlcpy(client->local_text, data->text, sizeof client->local_text);
    client->local_instance_id = data->instance_id;
    client->interface_count = data->interface_count;
    std::memcpy(client->interfaces, data->interfaces, sizeof client->interfaces);
    // The interface list is replaced whole, so the system interfaces are looked up again.
    lookupInterfaces(client, "conmon_client_set_ipc_connect_response_data");
}

void conmon_client_reset_connection_data(conmon_client* client)
{
    // In the adhoc domain, remote subscriptions end with the connection. The loop starts at type
    // 1, so the control type's selector-1 callback survives.
    if (isAdhoc(client))
    {
        for (unsigned t = 1; t < CONMON_CHANNEL_TYPE_COUNT; ++t)
        {
            client->message_callbacks[t][1] = nullptr;
            client->subscribed[t] = 0;
        }
        conmon_client_remote_table_clear(client->tables[0]);
    }
    // Released without callbacks: a disconnect ends every request.
    for (uint32_t i = 0; client->slots != nullptr && i < client->slot_count; ++i)
        conmon_client_release_request_slot(client, &client->slots[i]);
    // Selector-0 callbacks are cleared in every domain, so monitoring must be registered again
    // after reconnecting.
    for (unsigned t = 0; t < CONMON_CHANNEL_TYPE_COUNT; ++t)
        client->message_callbacks[t][0] = nullptr;
    client->local_name[0] = '\0';
    client->interface_count = 0;
    std::memset(client->interfaces, 0, sizeof client->interfaces);
    std::memset(client->system_interfaces, 0, sizeof client->system_interfaces);
    client->local_instance_id = aud_instance_id_t {};
}

// Reads one datagram into recv_area; size goes in as the buffer size and comes back as the length
// read. An interruption is returned unchanged. Timeouts, empty reads and datagrams that fail
// validation return success, so one bad datagram does not end the caller's loop.
aud_error_t conmon_client_process_sockets_inner(conmon_client* client)
{
    static const char* const fn = "conmon_client_process_sockets_inner";
    if (client == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    size_t size = sizeof client->recv_area;
    const aud_error_t err = conmon_client_local_recv(client->link, client->recv_area, &size);
    if (err == AUD_ERR_INTERRUPTED)
        return err;
    if (err == AUD_ERR_CONNREFUSED || err == AUD_ERR_CONNRESET)
    {
        // in_reader is set while the link handles the error, so a callback there that deletes the
        // client trips the assert in conmon_client_delete. If the link handled the error, the read
        // counts as successful.
        client->in_reader = 1;
        const int handled = conmon_client_local_on_socket_error(client->link, err);
        client->in_reader = 0;
        if (handled)
            return AUD_SUCCESS;
    }
    if (err != AUD_SUCCESS && err != AUD_ERR_TIMEDOUT)
    {
        aud_log_printf(logOf(client), AUD_LOG_ERROR, "%s: Error reading local socket: %s", fn,
                       aud_error_format(err, client->errbuf));
        return err;
    }
    if (err == AUD_ERR_TIMEDOUT || size == 0)
        return AUD_SUCCESS;
    // conmon_ipc_validate returns a nonzero status code for a bad datagram. That datagram is
    // logged and dropped.
    const uint16_t invalid = conmon_ipc_validate(client->recv_area, size);
    if (invalid != 0)
    {
        const char* name = conmon_ipc_status_name(invalid);
        aud_log_printf(logOf(client), AUD_LOG_ERROR, "%s: Error validating: %s!", "process_local_message",
                       name != nullptr ? name : "???");
        return AUD_SUCCESS;
    }
    conmon_ipc_header_t h {};
    conmon_ipc_read_header(client->recv_area, &h);
    // Set around the dispatch for the same reason as above: callbacks run from here must not
    // delete the client.
    client->in_reader = 1;
    if ((h.status & CONMON_IPC_STATUS_CODE_MASK) == CONMON_IPC_STATUS_EVENT)
        handleEvent(client, client->recv_area, size, h.opcode);
    else
        handleResponse(client, client->recv_area, size, h);
    client->in_reader = 0;
    aud_log_printf(logOf(client), AUD_LOG_DEBUG, "%s: finished (manually connected)\n",
                   "conmon_client_local_update_connection_timeout");
    return AUD_SUCCESS;
}

// Operations.

aud_error_t conmon_client_connect(conmon_client* client, conmon_client_response_fn callback,
                                  conmon_client_request_id_t* out_id)
{
    if (client == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    // The returned id is the link's connect record, the same record handleResponse checks first.
    const aud_error_t err = conmon_client_local_connect(client->link, callback);
    if (out_id != nullptr)
        *out_id = err == AUD_SUCCESS ? conmon_client_local_get_connect_request(client->link) : nullptr;
    return err;
}

aud_error_t conmon_client_send_control_message(conmon_client* client, conmon_client_response_fn callback,
                                               conmon_client_request_id_t* out_id, const char* device_name,
                                               uint16_t message_class, const aud_id64_t* vendor_id,
                                               const uint8_t* body, size_t body_size, uint32_t timeout_sec,
                                               uint32_t timeout_usec)
{
    static const char* const fn = "conmon_client_send_control_message";
    if (client == nullptr || vendor_id == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    aud_log_printf(logOf(client), AUD_LOG_DEBUG, "%s: starting", fn);
    // The checks run in this order: no domain (INVALIDSTATE), a body over max_body (TRUNCATED),
    // then a body too short for the vendor (MSGSIZE).
    const wapi_domain_id_t* d = conmon_client_get_domain_id(client);
    if (domainIsZero(d))
        return AUD_ERR_INVALIDSTATE;
    if (body_size > client->max_body)
        return AUD_ERR_TRUNCATED;
    // A body of 7 bytes fails here, while 8 bytes, the size of a vendor query body, passes.
    if (aud_id64_equal(vendor_id, &CONMON_VENDOR_ID_WEFTLABS) && body_size <= 7)
    {
        aud_log_printf(logOf(client), AUD_LOG_ERROR, "%s: message (body) size too small %u\n", fn,
                       static_cast<unsigned>(body_size));
        return AUD_ERR_MSGSIZE;
    }
    // A null or empty name, or one equal to the local name (compared case-sensitively), addresses
    // the local device.
    const bool local = device_name == nullptr || device_name[0] == '\0' || std::strcmp(device_name, client->local_name) == 0;
    const int mode = wapi_core_component_get_domain_mode(client->component);
    if (mode < 1 || mode > 3)
        return AUD_ERR_INVALIDSTATE;
    // Domain mode 2 refuses local sends in a domain that is not adhoc.
    if (mode == 2 && !wapi_domain_id_is_adhoc(d) && local)
        return AUD_ERR_INVALIDSTATE;
    // Only the adhoc domain sends from here. Any other domain returns AUD_ERR_NOTSUPPORTED.
    aud_error_t err = AUD_ERR_NOTSUPPORTED;
    if (wapi_domain_id_is_adhoc(d))
        err = conmon_client_adhoc_send_control_message(client->adhoc, callback, out_id, device_name, message_class,
                                                       vendor_id, body, body_size, timeout_sec, timeout_usec);
    aud_log_printf(logOf(client), AUD_LOG_DEBUG, "%s: finished", fn);
    return err;
}

aud_error_t conmon_client_register_monitoring_messages(conmon_client* client, conmon_client_response_fn callback,
                                                       conmon_client_request_id_t* out_id, unsigned channel_type,
                                                       unsigned selector, conmon_client_message_fn message_callback)
{
    static const char* const fn = "conmon_client_register_monitoring_messages";
    if (client == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    if (out_id != nullptr)
        *out_id = nullptr;
    aud_log_printf(logOf(client), AUD_LOG_DEBUG, "%s: starting", fn);
    if (channel_type >= CONMON_CHANNEL_TYPE_COUNT || selector > 1)
        return AUD_ERR_INVALIDPARAMETER;
    // channel_mask holds one bit per channel type. A type outside the mask has not been
    // initialised for this client.
    if ((client->config.channel_mask & (1u << channel_type)) == 0)
    {
        aud_log_printf(logOf(client), AUD_LOG_ERROR, "%s: not initialised", fn);
        return AUD_ERR_NOTINITIALISED;
    }
    const wapi_domain_id_t* d = conmon_client_get_domain_id(client);
    if (selector == 1 && domainIsZero(d))
        return AUD_ERR_INVALIDSTATE;
    const bool managed = !domainIsZero(d) && !wapi_domain_id_is_adhoc(d);
    // In domain mode 2 with a managed domain, selector 0 and the local type are refused.
    if (wapi_core_component_get_domain_mode(client->component) == 2 && managed &&
        (selector == 0 || channel_type == CONMON_CHANNEL_TYPE_LOCAL))
        return AUD_ERR_INVALIDSTATE;
    // Stored before the request goes out: the first message may come
    // before the response.
    client->message_callbacks[channel_type][selector] = message_callback;
    aud_error_t err = AUD_SUCCESS;
    // A request goes out only for selector 0 or in the adhoc domain. Serial and vendor-broadcast
    // types only store the callback and return success. Only metering passes the configured port,
    // and a null callback asks to stop.
    if (selector == 0 || wapi_domain_id_is_adhoc(d))
    {
        if (channel_type != CONMON_CHANNEL_TYPE_SERIAL && channel_type != CONMON_CHANNEL_TYPE_VENDOR_BROADCAST)
            err = conmon_client_adhoc_register_monitoring_messages(
                client->adhoc, callback, out_id, static_cast<uint16_t>(channel_type), static_cast<uint16_t>(selector),
                channel_type == CONMON_CHANNEL_TYPE_METERING ? client->config.metering_port : 0,
                message_callback != nullptr);
    }
    aud_log_printf(logOf(client), AUD_LOG_DEBUG, "%s: finished", fn);
    return err;
}

aud_error_t conmon_client_subscribe_global(conmon_client* client, conmon_client_response_fn callback,
                                           conmon_client_request_id_t* out_id, unsigned channel_type)
{
    static const char* const fn = "conmon_client_subscribe_global";
    if (client == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    if (out_id != nullptr)
        *out_id = nullptr;
    aud_log_printf(logOf(client), AUD_LOG_DEBUG, "%s: starting", fn);
    if (channel_type >= CONMON_CHANNEL_TYPE_COUNT)
        return AUD_ERR_INVALIDPARAMETER;
    aud_error_t err = AUD_SUCCESS;
    const wapi_domain_id_t* d = conmon_client_get_domain_id(client);
    // A request goes out only in the adhoc domain.
    if (wapi_domain_id_is_adhoc(d))
        err = conmon_client_adhoc_subscribe(client->adhoc, callback, out_id, static_cast<uint16_t>(channel_type),
                                            nullptr, 0, 1);
    client->subscribed[channel_type] = 1;
    aud_log_printf(logOf(client), AUD_LOG_DEBUG, "%s: finished", fn);
    return err;
}

const char* conmon_client_get_device_name_by_instance_id(const conmon_client* client, const aud_instance_id_t* id)
{
    if (client == nullptr || id == nullptr)
        return nullptr;
    // A zeroed local id is no id: it matches only while connected.
    const aud_instance_id_t* local = conmon_client_get_local_instance_id(client);
    if (local != nullptr && instanceEqual(*local, *id))
        return client->local_name;
    const conmon_client_remote_table_t* table = client->tables[0];
    for (unsigned i = 0; table != nullptr && i < table->capacity; ++i)
    {
        const conmon_client_remote_t& r = table->entries[i];
        // Remote entries match on device id alone, while the local and delivered checks also
        // compare the process id.
        if (r.flags != 0 && (r.flags & CONMON_REMOTE_FLAG_INSTANCE) != 0 &&
            std::memcmp(r.instance_id.device_id.data, id->device_id.data, 8) == 0)
            return r.name;
    }
    // This case applies only inside a monitoring callback that has a source, since
    // deliverMonitoring clears these fields afterwards.
    if (client->delivering && client->delivery_head != nullptr && client->delivery_source[0] != '\0')
    {
        aud_instance_id_t delivered {};
        conmon_message_get_instance_id(client->delivery_head, &delivered);
        if (instanceEqual(delivered, *id))
            return client->delivery_source;
    }
    return nullptr;
}

// Remote-device tables.

conmon_client_remote_table_t* conmon_client_remote_table_new(unsigned capacity)
{
    auto* table = static_cast<conmon_client_remote_table_t*>(std::calloc(1, sizeof(conmon_client_remote_table_t)));
    if (table == nullptr)
        return nullptr;
    // With capacity 0 the table has no entries, and a null result from calloc is accepted in that
    // case.
    table->entries = static_cast<conmon_client_remote_t*>(std::calloc(capacity, sizeof(conmon_client_remote_t)));
    if (table->entries == nullptr && capacity != 0)
    {
        std::free(table);
        return nullptr;
    }
    table->capacity = capacity;
    return table;
}

void conmon_client_remote_table_delete(conmon_client_remote_table_t* table)
{
    if (table == nullptr)
        return;
    std::free(table->entries);
    std::free(table);
}

unsigned conmon_client_remote_table_get_capacity(const conmon_client_remote_table_t* table)
{
    return table != nullptr ? table->capacity : 0;
}

conmon_client_remote_t* conmon_client_remote_table_get(const conmon_client_remote_table_t* table, unsigned index)
{
    return table != nullptr && index < table->capacity ? &table->entries[index] : nullptr;
}

conmon_client_remote_t* conmon_client_remote_table_find(const conmon_client_remote_table_t* table,
                                                        uint16_t channel_type, const char* name, uint16_t value)
{
    if (table == nullptr)
        return nullptr;
    for (unsigned i = 0; i < table->capacity; ++i)
    {
        conmon_client_remote_t& r = table->entries[i];
        // An entry counts as occupied when any of the low three flag bits is set. Names are
        // compared case-insensitively, and a null name matches entries whose name is empty.
        if ((r.flags & 0x07u) != 0 && r.channel_type == channel_type && r.value == value &&
            aud_string_equal_nocase(r.name, name != nullptr ? name : ""))
            return &r;
    }
    return nullptr;
}

void conmon_client_remote_table_clear(conmon_client_remote_table_t* table)
{
    // Zeroing sets every entry's flags to 0, which marks it free for
    // conmon_client_remote_table_add.
    if (table != nullptr)
        std::memset(table->entries, 0, table->capacity * sizeof(conmon_client_remote_t));
}

aud_error_t conmon_client_remote_table_add(conmon_client_remote_table_t* table, conmon_client_remote_t** out)
{
    if (table == nullptr || out == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    // The first entry with flags 0 is returned, zeroed. The caller must give it nonzero flags, or
    // the next add returns the same entry.
    for (unsigned i = 0; i < table->capacity; ++i)
        if (table->entries[i].flags == 0)
        {
            table->entries[i] = conmon_client_remote_t {};
            *out = &table->entries[i];
            return AUD_SUCCESS;
        }
    // Every entry is in use.
    return AUD_ERR_NOBUFS;
}

int conmon_client_remote_set_instance_id(conmon_client_remote_t* entry, const aud_instance_id_t* id_or_null)
{
    // A null id clears both the id and its flag. The result is 1 when either the flag or the id
    // changed.
    const aud_instance_id_t next = id_or_null != nullptr ? *id_or_null : aud_instance_id_t {};
    const uint32_t flags = id_or_null != nullptr ? (entry->flags | CONMON_REMOTE_FLAG_INSTANCE)
                                                 : (entry->flags & ~CONMON_REMOTE_FLAG_INSTANCE);
    const bool changed = flags != entry->flags || !instanceEqual(next, entry->instance_id);
    entry->flags = flags;
    entry->instance_id = next;
    return changed ? 1 : 0;
}

int conmon_client_remote_set_addresses(conmon_client_remote_t* entry, const conmon_ipc_subscription_entry_t* list)
{
    // The new state is built in a copy and then compared with the old one on flags and address
    // pairs. The sockaddrs are derived from the pairs and are not compared.
    conmon_client_remote_t next = *entry;
    next.addresses = {};
    next.sockaddrs[0] = aud_sockaddr_t {};
    next.sockaddrs[1] = aud_sockaddr_t {};
    next.flags &= ~CONMON_REMOTE_FLAG_ADDRESSES;
    if (list != nullptr)
    {
        next.flags |= CONMON_REMOTE_FLAG_ADDRESSES;
        next.addresses.count = list->address_count;
        next.addresses.valid = list->address_valid;
        for (unsigned i = 0; i < 2; ++i)
        {
            next.addresses.pairs[i].ipv4 = list->addresses[i].ipv4;
            next.addresses.pairs[i].port = list->addresses[i].port;
            // Only pairs whose bit is set in address_valid get a socket address. With
            // address_valid 0b10, sockaddrs[1] is built and sockaddrs[0] stays zeroed.
            if ((list->address_valid & (1u << i)) != 0)
            {
                // The list carries the port in network order; the address wants host order.
                aud_sockaddr_init_inet(&next.sockaddrs[i], list->addresses[i].ipv4, ntohs(list->addresses[i].port));
            }
        }
    }
    const bool changed = next.flags != entry->flags ||
                         std::memcmp(&next.addresses, &entry->addresses, sizeof next.addresses) != 0;
    entry->flags = next.flags;
    entry->addresses = next.addresses;
    entry->sockaddrs[0] = next.sockaddrs[0];
    entry->sockaddrs[1] = next.sockaddrs[1];
    return changed ? 1 : 0;
}

int conmon_client_remote_set_status(conmon_client_remote_t* entry, uint16_t status)
{
    const bool changed = entry->status != status;
    entry->status = status;
    // The status flag is set even when the value is unchanged. The result reports only a change of
    // value.
    entry->flags |= CONMON_REMOTE_FLAG_STATUS;
    return changed ? 1 : 0;
}

int conmon_client_remote_set_byte_a(conmon_client_remote_t* entry, uint16_t value)
{
    // byte_b keeps only the bits that are also set in the new byte_a. For example, byte_b 0x0F
    // with value 0x05 becomes 0x05. Either change counts.
    const uint16_t b = static_cast<uint16_t>(entry->byte_b & value);
    const bool changed = entry->byte_a != value || entry->byte_b != b;
    entry->byte_a = value;
    entry->byte_b = b;
    return changed ? 1 : 0;
}

int conmon_client_remote_set_byte_b(conmon_client_remote_t* entry, uint16_t value)
{
    // No masking happens here. updateRemoteTables calls this after
    // conmon_client_remote_set_byte_a, so the given value stands.
    const bool changed = entry->byte_b != value;
    entry->byte_b = value;
    return changed ? 1 : 0;
}

// Message accessors.

namespace
{

const uint8_t* bytesOf(const conmon_message_body_t* body)
{
    return reinterpret_cast<const uint8_t*>(body);
}

void readVersion(const conmon_message_body_t* body, uint16_t size, unsigned versionAt, unsigned buildAt,
                 conmon_version_t* version, uint32_t* build)
{
    // The outputs are zeroed first, so a short or null body yields version 0.0.0 and build 0.
    if (version != nullptr)
        *version = conmon_version_t {};
    if (build != nullptr)
        *build = 0;
    if (body == nullptr || size < versionAt + 4)
        return;
    const uint8_t* b = bytesOf(body);
    // The version is four bytes at versionAt: major, minor, then a big-endian patch. The build is
    // read only when 4 bytes fit at buildAt and the body's version word is above 0x0700.
    if (version != nullptr)
        *version = { b[versionAt], b[versionAt + 1], conmon_get_be16(b + versionAt + 2) };
    if (build != nullptr && size >= buildAt + 4 && conmon_vendor_body_get_version(body, size) > 0x0700)
        *build = conmon_get_be32(b + buildAt);
}

} // namespace

uint16_t conmon_message_get_body_size(const conmon_message_head_t* head)
{
    if (head == nullptr)
        return 0;
    // The big-endian length at head bytes 2 and 3 includes the head itself. A length no larger
    // than the head gives 0.
    const uint16_t length = conmon_get_be16(head->bytes + 2);
    return length > CONMON_MESSAGE_HEAD_SIZE ? static_cast<uint16_t>(length - CONMON_MESSAGE_HEAD_SIZE) : 0;
}

const aud_id64_t* conmon_message_get_vendor_id(const conmon_message_head_t* head)
{
    // Points into the message head at offset 16. Nothing is copied.
    return head != nullptr ? reinterpret_cast<const aud_id64_t*>(head->bytes + 16) : nullptr;
}

void conmon_message_get_instance_id(const conmon_message_head_t* head, aud_instance_id_t* out)
{
    if (head == nullptr || out == nullptr)
        return;
    // The device id comes from head bytes 8 to 15, and the big-endian process id from bytes 6 and
    // 7.
    std::memcpy(out->device_id.data, head->bytes + 8, 8);
    out->process_id = conmon_get_be16(head->bytes + 6);
}

uint16_t conmon_vendor_body_get_version(const conmon_message_body_t* body, uint16_t body_size)
{
    // The version word is the first two body bytes, big-endian. A body shorter than 2 bytes gives
    // 0.
    return body != nullptr && body_size >= 2 ? conmon_get_be16(bytesOf(body)) : 0;
}

uint16_t conmon_vendor_body_get_type(const conmon_message_body_t* body, uint16_t body_size)
{
    return body != nullptr && body_size >= 4 ? conmon_get_be16(bytesOf(body) + 2) : 0;
}

void conmon_vendor_body_init_query(uint8_t* body, uint16_t type, uint32_t argument)
{
    if (body == nullptr)
        return;
    // Writes 8 bytes, the size conmon_vendor_body_get_query_size reports, so body must hold at
    // least that many. conmon_vendor_body_get_version reads this first word back, and 0x0734 is
    // above the 0x0700 limit the readers test.
    conmon_put_be16(body, 0x0734);
    conmon_put_be16(body + 2, type);
    conmon_put_be32(body + 4, argument);
}

uint16_t conmon_vendor_body_get_query_size(void)
{
    return 8;
}

void conmon_versions_body_get_firmware_version(const conmon_message_body_t* body, uint16_t body_size,
                                               conmon_version_t* version_or_null, uint32_t* build_or_null)
{
    // A firmware version needs a body of at least 12 bytes (version at offset 8). Its build needs
    // 44 bytes (build at offset 40).
    readVersion(body, body_size, 8, 40, version_or_null, build_or_null);
}

void conmon_versions_body_get_secondary_version(const conmon_message_body_t* body, uint16_t body_size,
                                                conmon_version_t* version_or_null, uint32_t* build_or_null)
{
    // A secondary version needs a body of at least 36 bytes (version at offset 32). Its build
    // needs 48 bytes (build at offset 44).
    readVersion(body, body_size, 32, 44, version_or_null, build_or_null);
}

const aud_id64_t* conmon_versions_body_get_id64(const conmon_message_body_t* body, uint16_t body_size)
{
    // The id is the 8 bytes at body offset 20, so the body must hold at least 28 bytes.
    return body != nullptr && body_size >= 28 ? reinterpret_cast<const aud_id64_t*>(bytesOf(body) + 20) : nullptr;
}

const char* conmon_versions_body_get_model(const conmon_message_body_t* body, uint16_t body_size,
                                           char model_out[CONMON_CLIENT_NAME_SIZE])
{
    // The model needs a body of at least 96 bytes and a version word above 0x070B. Up to 32 bytes
    // are copied from offset 64, and an empty model gives null.
    if (body == nullptr || model_out == nullptr || body_size < 96 || conmon_vendor_body_get_version(body, body_size) <= 0x070B)
        return nullptr;
    conmon_copy_text(model_out, CONMON_CLIENT_NAME_SIZE, bytesOf(body) + 64, 32);
    return model_out[0] != '\0' ? model_out : nullptr;
}
