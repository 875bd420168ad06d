/*
 * Keeps a set of routing devices, each with a small table of address slots filled either from the
 * caller's configuration or by DNS-SD. The set holds the operations table taken at creation, a
 * non-blocking ARCP socket whose input is drained and dropped, an optional component, and lists of
 * open and closed devices. A slot resolves the device by name and then, for a non-loopback host,
 * queries its A record. Each step is driven by its socket's readiness: callbacks write into the
 * slot and the table error, and processSlot picks the next step. A known address schedules a
 * deferred completion that reports one combined change, and closed devices are freed by a deferred
 * release.
 */
#include "weft/routing/dr_devices.h"

#include "weft/aud_log.h"
#include "weft/dnssd/dt_log.h"
#include "weft/aud_socket.h"
#include "weft/aud_util.h"
#include "weft/browse/db_adhoc_browse.h"
#include "weft/ddp_lookup.h"
#include "weft/wapi.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// A null set gives a null log, which dt_log_printf treats as letting nothing through.
aud_log_t* logOf(const dr_devices_t* s)
{
    return s != nullptr ? aud_env_get_log(s->env) : nullptr;
}

// States from DR_STATE_QUERYING2 up to DR_STATE_ACTIVE shift down by one before naming, and
// anything past DR_STATE_ACTIVE is named as ERROR.
const char* stateName(uint32_t internal)
{
    return dr_device_state_to_string(internal <= DR_STATE_ACTIVE
                                         ? (internal >= DR_STATE_QUERYING2 ? static_cast<int>(internal) - 1
                                                                           : static_cast<int>(internal))
                                         : DR_DEVICE_STATE_ERROR);
}

// Declared ahead because watchSlot registers it before its definition.
void slotSocketReady(int reason, int fd, int set_index, void* context);

// Returns a slot to idle: it unwatches the socket, frees the reference and clears the in-progress
// flags. DR_SLOT_KNOWN, the address, the host, the port and the pinned interface are kept. On a
// slot that never started, watched is 0 and ref is null, so only the fields are reset.
void stopSlot(dr_address_slot_t* slot)
{
    dr_devices_t* set = slot->table->device->set;
    if (slot->watched && set->loop != nullptr)
        aud_event_loop_watch_socket(set->loop, slot->socket, AUD_WATCH_READ, nullptr, nullptr, AUD_WATCH_MODE_CHANGE);
    slot->watched = 0;
    if (slot->ref != nullptr)
        set->ops->ref_deallocate(slot->ref);
    slot->ref = nullptr;
    slot->socket = -1;
    slot->flags &= ~(DR_SLOT_RESOLVING | DR_SLOT_QUERYING);
}

aud_error_t watchSlot(dr_address_slot_t* slot)
{
    dr_devices_t* set = slot->table->device->set;
    // Registers the reference's socket for read readiness with the slot as context. The call fails
    // without a loop, with a negative descriptor or when the watch is refused. watched is set only
    // on success, and callers then stop the slot to free the reference.
    slot->socket = set->ops->ref_sock_fd(slot->ref);
    if (set->loop == nullptr || slot->socket < 0 ||
        aud_event_loop_watch_socket(set->loop, slot->socket, AUD_WATCH_READ, slotSocketReady, slot,
                                    AUD_WATCH_MODE_ADD) != AUD_SUCCESS)
        return AUD_ERR_DNSSDFAIL;
    slot->watched = 1;
    return AUD_SUCCESS;
}

bool isLoopback(const dr_devices_t* set, uint32_t ifindex)
{
    // Without a loopback found, index 0 must never count as one.
    return set->loopback_found && set->loopback.index != 0 && ifindex == set->loopback.index;
}

void queryReply(dt_dnssd_ref_t, uint32_t flags, uint32_t ifindex, dt_dnssd_error_t error, const char* full_name,
                uint16_t, uint16_t, uint16_t rdlen, const void* rdata, uint32_t, void* ctx)
{
    // Handles A-record replies. Replies count only while port_pending is set, so anything after
    // the address is known is dropped.
    auto* slot = static_cast<dr_address_slot_t*>(ctx);
    dr_device_t* d = slot->table->device;
    aud_log_t* log = logOf(d->set);
    if (!slot->port_pending)
        return;
    if (error != DT_DNSSD_NOERROR)
    {
        dt_log_printf(log, AUD_LOG_ERROR, "%s: dnssd error querying device %s: %d\n", "device_address_query_callback",
                       d->name, error);
        slot->table->error = AUD_ERR_DNSSDFAIL;
        return;
    }
    // A slot with index 0 takes the first replying interface as its own. Later replies must come
    // on that interface or on the loopback interface.
    if (slot->interface_index == 0)
        slot->interface_index = ifindex;
    else if (ifindex != slot->interface_index && !isLoopback(d->set, ifindex))
    {
        dt_log_printf(log, AUD_LOG_DEBUG, "%s: Query result for %s on invalid interface %u\n",
                       "device_address_query_callback", d->name, ifindex);
        return;
    }
    // An A record is four bytes of IPv4 address. Anything else sets AUD_ERR_INVALIDDATA on the
    // table, and processSlot then stops the slot.
    if (rdlen != 4 || rdata == nullptr)
    {
        dt_log_printf(log, AUD_LOG_ERROR, "%s: invalid rdlen querying device %s: %d\n",
                       "device_address_query_callback", d->name, rdlen);
        slot->table->error = AUD_ERR_INVALIDDATA;
        return;
    }
    uint32_t ip = 0;
    // The four bytes are copied as they arrive, in network order, and joined with the port saved
    // from the resolve.
    std::memcpy(&ip, rdata, 4);
    const auto* b = static_cast<const uint8_t*>(rdata);
    aud_sockaddr_init_inet(&slot->address, ip, slot->port);
    dt_log_printf(log, AUD_LOG_DEBUG,
                   "%s: queried device %s on interface %u using socket %d (flags=0x%08x host=%s) %u.%u.%u.%u\n",
                   "device_address_query_callback", d->name, ifindex, slot->socket, flags,
                   full_name != nullptr ? full_name : "", b[0], b[1], b[2], b[3]);
    slot->host[0] = '\0';
    // Clearing port_pending and setting DR_SLOT_KNOWN is what processSlot checks to end the query.
    slot->port_pending = 0;
    slot->flags |= DR_SLOT_KNOWN;
}

void resolveReply(dt_dnssd_ref_t, uint32_t flags, uint32_t ifindex, dt_dnssd_error_t error, const char* full_name,
                  const char* host, uint16_t port_net, uint16_t txt_len, const unsigned char* txt, void* ctx)
{
    // Handles resolve replies. Only the first acceptable reply is used: once a host is pending or
    // the address is known, later replies return early.
    auto* slot = static_cast<dr_address_slot_t*>(ctx);
    dr_device_t* d = slot->table->device;
    dr_devices_t* set = d->set;
    aud_log_t* log = logOf(set);
    const char* fn = "device_address_resolve_callback";
    if (error != DT_DNSSD_NOERROR)
    {
        dt_log_printf(log, AUD_LOG_ERROR, "%s: dnssd error resolving record '%s': %d\n", fn,
                       full_name != nullptr ? full_name : "", error);
        slot->table->error = AUD_ERR_DNSSDFAIL;
        return;
    }
    // Same interface pinning as the query replies; the pinned index later filters the A query's
    // answers too.
    if (slot->interface_index == 0)
        slot->interface_index = ifindex;
    else if (ifindex != slot->interface_index && !isLoopback(set, ifindex))
    {
        dt_log_printf(log, AUD_LOG_DEBUG, "%s: Resolved device '%s' on invalid interface index %u using socket %d\n",
                       fn, d->name, ifindex, slot->socket);
        return;
    }
    if (slot->port_pending || (slot->flags & DR_SLOT_KNOWN) != 0)
        return;
    // Swaps the port's two bytes: a port_net of 0x1234 gives 0x3412, which on a little-endian host
    // is the port's numeric value.
    const uint16_t port = static_cast<uint16_t>(((port_net & 0xff) << 8) | (port_net >> 8));
    dt_log_printf(log, AUD_LOG_DEBUG, "%s: Resolved device '%s' using socket %d\n", fn, d->name, slot->socket);
    dt_log_printf(log, AUD_LOG_DEBUG, "%s: interface_index=%u flags=0x%08x fullname=%s hosttarget=%s port=%u)\n", fn,
                   ifindex, flags, full_name != nullptr ? full_name : "", host != nullptr ? host : "", port);
    if (isLoopback(set, ifindex))
    {
        uint32_t ip = set->loopback.address.in.addr;
        if (aud_sockaddr_get_family(&set->loopback.address) != AUD_AF_INET || ip == 0)
            aud_inet_parse("127.0.0.1", &ip);
        aud_sockaddr_init_inet(&slot->address, ip, port);
        slot->flags |= DR_SLOT_KNOWN;
    }
    else
    {
        // Otherwise the host name is kept for the A query that processSlot starts when it sees
        // port_pending; with no host there is nothing to query, so the table error is set.
        if (host == nullptr || host[0] == '\0')
        {
            slot->table->error = AUD_ERR_DNSSDFAIL;
            return;
        }
        aud_strlcpy(slot->host, host, sizeof slot->host);
        slot->port = port;
        slot->port_pending = 1;
    }
    // A 'safe' key marks safe mode and skips the version fields. Otherwise missing or bad version
    // fields set the table error, and processSlot then drops even a loopback address already
    // marked known above.
    if (txt != nullptr && dt_txt_has_key(txt, txt_len, "safe"))
    {
        dt_log_printf(log, AUD_LOG_DEBUG, "%s: txt record has 'safe' key, marking as being in safe mode\n", fn);
        d->safe_mode = 1;
    }
    else if (dr_device_extract_arcp_info(d, txt, txt != nullptr ? txt_len : 0) != AUD_SUCCESS)
    {
        slot->table->error = AUD_ERR_DNSSDFAIL;
    }
}

aud_error_t resolveAt(dr_address_table_t* table, unsigned index, uint32_t ifindex)
{
    // Resets the slot to nothing known and starts a fresh resolve of the device's name. An ifindex
    // of 0 leaves the slot open to the first interface that answers, and a non-zero one pins it.
    // The resolve itself is asked on all interfaces with flags 0, and the replies are filtered by
    // the pinned index.
    dr_address_slot_t* slot = &table->slots[index];
    dr_device_t* d = table->device;
    stopSlot(slot);
    slot->flags &= ~DR_SLOT_KNOWN;
    slot->host[0] = '\0';
    slot->port_pending = 0;
    slot->port = 0;
    slot->interface_index = ifindex;
    dt_dnssd_ref_t ref = nullptr;
    const dt_dnssd_error_t e =
        d->set->ops->resolve(&ref, 0, 0, d->name, "_netaudio-arc._udp.", "local", resolveReply, slot);
    if (e != DT_DNSSD_NOERROR || ref == nullptr)
        return AUD_ERR_DNSSDFAIL;
    slot->ref = ref;
    // A failed watch frees the new reference through stopSlot before reporting failure.
    if (watchSlot(slot) != AUD_SUCCESS)
    {
        stopSlot(slot);
        return AUD_ERR_DNSSDFAIL;
    }
    dt_log_printf(logOf(d->set), AUD_LOG_DEBUG, "%s: Resolving device '%s' on interface %d using socket %d\n",
                   "dr_device_addresses_resolve_address_at_index", d->name, static_cast<int>(ifindex), slot->socket);
    slot->flags |= DR_SLOT_RESOLVING;
    return AUD_SUCCESS;
}

// One reply of a slot's reference; *done when its address became known.
aud_error_t processSlot(dr_address_slot_t* slot, bool* done)
{
    *done = false;
    dr_device_t* d = slot->table->device;
    aud_log_t* log = logOf(d->set);
    const char* fn = "dr_device_address_process_socket";
    const int readable = dt_dnssd_socket_readable(slot->socket);
    if (readable != 1)
    {
        // Processing a socket that is not readable would block the caller's
        // thread: try again at the next readiness.
        dt_log_printf(log, AUD_LOG_ERROR,
                       "%s(device=%s state=%d sdref=%p socket=%d): ERROR, about to read blocked mDNS socket (select returned %d)%s\n",
                       fn, d->name, static_cast<int>(d->state), static_cast<void*>(slot->ref), slot->socket, readable,
                       readable < 0 ? " errno set" : "");
        return AUD_ERR_INVALIDSTATE;
    }
    // A failure of an earlier pass does not count against this one.
    slot->table->error = AUD_SUCCESS;
    dt_log_printf(log, AUD_LOG_DEBUG, "%s: dt_dns_sd_process_result starting!\n", fn);
    // The callbacks run inside this call. They only record into the slot and the table error, and
    // the branches below act on what they left.
    const dt_dnssd_error_t e = dt_dnssd_process_result(slot->socket, slot->ref);
    if (e != DT_DNSSD_NOERROR)
    {
        dt_log_printf(log, AUD_LOG_DEBUG, "%s: dt_dns_sd_process_result finished, dns error=%d!\n", fn, e);
        stopSlot(slot);
        return AUD_ERR_DNSSDFAIL;
    }
    // A callback's error ends this attempt: the slot is stopped and forgets any known address or
    // pending host.
    if (slot->table->error != AUD_SUCCESS)
    {
        dt_log_printf(log, AUD_LOG_DEBUG, "%s: dt_dns_sd_process_result finished, weftlabs error=%d!\n", fn,
                       slot->table->error);
        stopSlot(slot);
        slot->flags &= ~DR_SLOT_KNOWN;
        slot->port_pending = 0;
        return slot->table->error;
    }
    // A running query ends once queryReply has marked the address known; otherwise it keeps its
    // watch for the next reply.
    if ((slot->flags & DR_SLOT_QUERYING) != 0)
    {
        if ((slot->flags & DR_SLOT_KNOWN) != 0)
        {
            dt_log_printf(log, AUD_LOG_DEBUG, "%s: dt_dns_sd_process_result finished, queried an address\n", fn);
            stopSlot(slot);
            *done = true;
            return AUD_SUCCESS;
        }
        dt_log_printf(log, AUD_LOG_DEBUG, "%s: dt_dns_sd_process_result finished, query still pending\n", fn);
        return AUD_SUCCESS;
    }
    // A slot that is neither querying nor resolving is idle, so there is nothing to continue.
    if ((slot->flags & DR_SLOT_RESOLVING) == 0)
        return AUD_ERR_INVALIDSTATE;
    // An address that is known straight after a resolve is the loopback case, which needs no
    // query.
    if ((slot->flags & DR_SLOT_KNOWN) != 0)
    {
        dt_log_printf(log, AUD_LOG_DEBUG, "%s: dt_dns_sd_process_result finished, resolved an address\n", fn);
        stopSlot(slot);
        *done = true;
        return AUD_SUCCESS;
    }
    if (!slot->port_pending)
    {
        dt_log_printf(log, AUD_LOG_DEBUG, "%s: dt_dns_sd_process_result finished, resolve still pending\n", fn);
        return AUD_SUCCESS;
    }
    // Stopping the resolve keeps the host, the port, port_pending and the pinned interface, which
    // the query and its replies need. The query is asked on all interfaces, and queryReply filters
    // the answers.
    stopSlot(slot);
    dt_log_printf(log, AUD_LOG_DEBUG, "%s: dt_dns_sd_process_result finished, resolve finished, time to query\n", fn);
    // Some DNS-SD services accept flags 0 only.
    const uint32_t flags = (d->set->ops->capabilities & DT_DNSSD_CAP_FLAGS) != 0
                               ? (DT_DNSSD_FLAG_LONG_LIVED_QUERY | DT_DNSSD_FLAG_FORCE_MULTICAST)
                               : 0u;
    dt_dnssd_ref_t ref = nullptr;
    const dt_dnssd_error_t qe = d->set->ops->query_record(&ref, flags, 0, slot->host, DT_DNSSD_RR_TYPE_A,
                                                          DT_DNSSD_RR_CLASS_IN, queryReply, slot);
    // On failure the slot stays stopped, with port_pending still set and no watch.
    if (qe != DT_DNSSD_NOERROR || ref == nullptr)
    {
        dt_log_printf(log, AUD_LOG_ERROR, "%s: Error querying device %s: %d\n", fn, d->name, qe);
        return AUD_ERR_DNSSDFAIL;
    }
    slot->ref = ref;
    slot->flags |= DR_SLOT_QUERYING;
    if (watchSlot(slot) != AUD_SUCCESS)
    {
        stopSlot(slot);
        return AUD_ERR_DNSSDFAIL;
    }
    dt_log_printf(log, AUD_LOG_DEBUG, "%s: Querying device %s using socket %d\n", fn, d->name, slot->socket);
    return AUD_SUCCESS;
}

void completion(int reason, aud_event_loop_t*, aud_deferred_handle_t, void* context)
{
    // Deferred report of new addresses. While collecting is set, dr_device_set_state queues its
    // flag instead of calling back, so a move from resolving to resolved arrives in one call with
    // DR_DEVICE_CHANGE_FLAG_ADDRESSES and DR_DEVICE_CHANGE_FLAG_STATE.
    auto* d = static_cast<dr_device_t*>(context);
    if (reason != AUD_DEFERRED_REASON_RUN || d == nullptr)
        return;
    d->completion = 0;
    d->collecting = 1;
    d->pending_flags = DR_DEVICE_CHANGE_FLAG_ADDRESSES;
    // Any one known slot is enough to count the device as resolved.
    bool known = false;
    for (uint32_t i = 0; i < d->table.count; ++i)
        known |= (d->table.slots[i].flags & DR_SLOT_KNOWN) != 0;
    if (d->state == DR_STATE_RESOLVING && known)
        dr_device_set_state(d, DR_STATE_RESOLVED, 0, nullptr);
    d->collecting = 0;
    const uint32_t flags = d->pending_flags;
    d->pending_flags = 0;
    // The callback may close the device: nothing of it is touched after.
    if (d->changed != nullptr)
        d->changed(d, 1, flags);
}

void scheduleCompletion(dr_device_t* d)
{
    // At most one completion is pending per device. A failed deferral clears the handle so the
    // next finished address tries again, and without a loop nothing is reported.
    if (d->completion != 0 || d->set->loop == nullptr)
        return;
    if (aud_event_loop_defer_call(d->set->loop, &d->completion, completion, d) != AUD_SUCCESS)
        d->completion = 0;
}

void slotSocketReady(int reason, int, int set_index, void* context)
{
    auto* slot = static_cast<dr_address_slot_t*>(context);
    // Only read readiness is acted on. Errors from processSlot stay in the slot's state, and a
    // finished address schedules the completion.
    if (reason != AUD_SOCKET_REASON_READY || set_index != AUD_WATCH_READ || slot == nullptr)
        return;
    bool done = false;
    processSlot(slot, &done);
    if (done)
        scheduleCompletion(slot->table->device);
}

void freeDevice(dr_device_t* d)
{
    dt_log_printf(logOf(d->set), AUD_LOG_DEBUG, "%s: starting, device '%s'\n", "dr_device_delete", d->name);
    // Unlinks the device from the list holding it before its memory is freed.
    aud_list_remove(&d->node);
    dt_log_printf(logOf(d->set), AUD_LOG_DEBUG, "%s: finished\n", "dr_device_delete");
    std::free(d);
}

void freeClosed(dr_devices_t* set)
{
    // Takes the first node each time because freeDevice unlinks it, and stops when the closed list
    // is empty.
    while (aud_list_node_t* n = set->closed_devices.first)
        freeDevice(static_cast<dr_device_t*>(n->owner));
}

// Unwatches and closes the socket, deletes the lookup client and the
// component, and frees the set.
void freeSet(dr_devices_t* set)
{
    // A negative arcp_socket means no socket was opened, as after an early failure in
    // dr_devices_new_common.
    if (set->arcp_socket >= 0)
    {
        if (set->loop != nullptr)
            aud_event_loop_watch_socket(set->loop, set->arcp_socket, AUD_WATCH_READ, nullptr, nullptr,
                                        AUD_WATCH_MODE_CHANGE);
        aud_socket_close(&set->arcp_socket);
    }
    ddp_device_lookup_client_delete(set->device_lookup);
    if (set->component != nullptr)
        wapi_core_component_delete(set->component);
    std::free(set);
}

void releaseClosed(int, aud_event_loop_t*, aud_deferred_handle_t, void* context)
{
    auto* set = static_cast<dr_devices_t*>(context);
    // Frees every device closed since the last release ran. Clearing release first lets the next
    // close schedule a new one.
    set->release = 0;
    freeClosed(set);
}

} // namespace

// Set.

aud_error_t dr_devices_new_wapi(wapi_t* wapi, dr_devices_t** out)
{
    if (wapi == nullptr || out == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    aud_env_t* env = wapi_get_env(wapi);
    wapi_core_t* core = wapi_env_get_core(env);
    if (core == nullptr)
        return AUD_ERR_INVALIDDATA;
    const int mode = core->callbacks.mode != nullptr ? core->callbacks.mode(core->callbacks.user_data) : 0;
    // Only core modes 1 and 2 are accepted; a core with no mode callback counts as mode 0 and is
    // refused.
    if (mode != 1 && mode != 2)
        return AUD_ERR_INVALIDDATA;
    return dr_devices_new_common(env, core, out);
}

aud_error_t dr_devices_new_common(aud_env_t* env, wapi_core_t* core, dr_devices_t** out)
{
    if (out == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    *out = nullptr;
    auto* set = static_cast<dr_devices_t*>(std::calloc(1, sizeof(dr_devices_t)));
    if (set == nullptr)
        return AUD_ERR_NOMEMORY;
    set->env = env;
    set->loop = aud_env_get_event_loop(env);
    // Both sockets start at -1 so that freeSet closes only what was really opened.
    set->arcp_socket = -1;
    set->unix_socket = -1;
    // The operations table is read once here, so a table installed later does not reach this set.
    set->ops = dt_dnssd_ops();
    aud_list_init(&set->open_devices);
    aud_list_init(&set->closed_devices);
    aud_error_t e = AUD_SUCCESS;
    // The component and its lookup client exist only when a core is given; without them,
    // dr_device_open_with_config skips its domain checks.
    if (core != nullptr)
    {
        set->component = wapi_core_component_create(core, set, nullptr, nullptr);
        if (set->component == nullptr)
            e = AUD_ERR_NOMEMORY;
        else
            e = ddp_device_lookup_client_new(env, set->component, &set->device_lookup);
    }
    if (e == AUD_SUCCESS)
    {
        const aud_error_t le = aud_interface_find_loopback(&set->loopback);
        // A failed lookup or an index of 0 leaves loopback_found at 0. That is only a warning, and
        // replies are then never treated as loopback.
        set->loopback_found = le == AUD_SUCCESS && set->loopback.index != 0 ? 1 : 0;
        if (set->loopback_found)
            dt_log_printf(logOf(set), AUD_LOG_DEBUG, "%s: Found localhost interface with index %d\n",
                           "dr_devices_new_common", static_cast<int>(set->loopback.index));
        else
            dt_log_printf(logOf(set), AUD_LOG_WARNING, "%s: Error getting localhost interface index: %d\n",
                           "dr_devices_new_common", le);
        dt_log_printf(logOf(set), AUD_LOG_DEBUG, "%s: creating INET socket\n", "dr_devices_enable_socket_inet");
        e = aud_socket_open(&set->arcp_socket, AUD_AF_INET);
        if (e == AUD_SUCCESS)
            e = aud_socket_set_blocking(set->arcp_socket, 0);
        // A loop is required because the ARCP socket must be watched.
        if (e == AUD_SUCCESS && set->loop == nullptr)
            e = AUD_ERR_INVALIDPARAMETER;
        if (e == AUD_SUCCESS)
            e = aud_event_loop_watch_socket(
                set->loop, set->arcp_socket, AUD_WATCH_READ,
                [](int reason, int fd, int, void*) {
                    // The routing exchange never runs: drain and drop.
                    if (reason != AUD_SOCKET_REASON_READY)
                        return;
                    // Each read-ready event takes one datagram of up to 1500 bytes and discards
                    // it.
                    uint8_t buf[1500];
                    size_t n = sizeof buf;
                    aud_socket_recv(fd, buf, &n);
                },
                set, AUD_WATCH_MODE_ADD);
    }
    if (e != AUD_SUCCESS)
    {
        freeSet(set);
        return e;
    }
    // Events are turned on only once the whole set has been built.
    if (set->component != nullptr)
        wapi_core_component_enable_events(set->component, 1);
    dt_log_printf(logOf(set), AUD_LOG_DEBUG, "%s: opened arcp comms socket %d\n", "dr_devices_new_common",
                   set->arcp_socket);
    *out = set;
    return AUD_SUCCESS;
}

aud_error_t dr_devices_delete(dr_devices_t* set)
{
    if (set == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    // Refuses while any device is still open. A pending release is cancelled and the closed
    // devices are freed now, before the set they point to is freed.
    if (set->open_devices.count != 0)
        return AUD_ERR_INVALIDSTATE;
    if (set->release != 0)
        aud_event_loop_cancel_call(set->loop, set->release, releaseClosed, set);
    set->release = 0;
    freeClosed(set);
    if (set->arcp_socket >= 0)
        dt_log_printf(logOf(set), AUD_LOG_DEBUG, "%s: closing arcp comms socket %d\n", "dr_devices_delete",
                       set->arcp_socket);
    freeSet(set);
    return AUD_SUCCESS;
}

void dr_devices_set_context(dr_devices_t* set, void* context)
{
    if (set != nullptr)
        set->context = context;
}

void* dr_devices_get_context(const dr_devices_t* set)
{
    return set != nullptr ? set->context : nullptr;
}

// Configuration.

dr_device_config_t* dr_device_config_new(const char* name)
{
    auto* c = static_cast<dr_device_config_t*>(std::calloc(1, sizeof(dr_device_config_t)));
    // Only the name pointer is kept, not the text, so the caller's string must stay valid until
    // the device is opened, where it is copied.
    if (c != nullptr)
        c->name = name;
    return c;
}

void dr_device_config_delete(dr_device_config_t* c)
{
    std::free(c);
}

// Device.

aud_error_t dr_device_open_with_config(dr_devices_t* set, dr_device_config_t* c, dr_device_t** out)
{
    // Logging comes before the checks because logOf turns a null set into no output.
    dt_log_printf(logOf(set), AUD_LOG_DEBUG, "%s: starting\n", "dr_device_open_with_config");
    if (set == nullptr || c == nullptr || out == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    *out = nullptr;
    // With a component, opening needs a non-zero domain id, and outside the ad hoc domain only a
    // name with count 0 is allowed.
    if (set->component != nullptr)
    {
        const wapi_domain_id_t* id = wapi_core_component_get_domain_id(set->component);
        const wapi_domain_id_t zero {};
        if (id == nullptr || std::memcmp(id, &zero, sizeof zero) == 0)
            return AUD_ERR_INVALIDSTATE;
        if (!wapi_domain_id_is_adhoc(id) && c->count != 0)
            return AUD_ERR_INVALIDPARAMETER;
    }
    // A name with count 0 becomes one slot, resolved by name on any interface; this writes count
    // and flags back into the caller's config. Without a name, explicit addresses and a non-zero
    // count are required.
    const bool named = c->name != nullptr && c->name[0] != '\0';
    if (named && c->count == 0)
    {
        c->count = 1;
        c->flags = 0;
    }
    else if (!named && ((c->flags & DR_DEVICE_CONFIG_FLAG_ADDRESSES) == 0 || c->count == 0))
        return AUD_ERR_INVALIDPARAMETER;
    // The table holds two slots.
    if (c->count > DR_DEVICE_MAX_ADDRESSES)
        return AUD_ERR_INVALIDPARAMETER;
    auto* d = static_cast<dr_device_t*>(std::calloc(1, sizeof(dr_device_t)));
    if (d == nullptr)
        return AUD_ERR_NOMEMORY;
    // A cut name would resolve another device.
    if (aud_name_copy_long(d->name, named ? c->name : nullptr) != AUD_SUCCESS)
    {
        std::free(d);
        return AUD_ERR_INVALIDPARAMETER;
    }
    d->set = set;
    d->env = set->env;
    d->arcp_version = DR_ARCP_VERSION_DEFAULT;
    d->table.device = d;
    d->table.count = c->count;
    // Each slot points to the table and the table to the device, which is how callbacks that get
    // only a slot reach the device and the set.
    for (auto& s : d->table.slots)
    {
        s.table = &d->table;
        s.socket = -1;
    }
    aud_list_node_init(&d->node, d);
    // The device joins the open list before any resolve starts, so the failure path below must
    // unlink it again.
    aud_list_push_back(&set->open_devices, &d->node);
    aud_error_t e = AUD_SUCCESS;
    // For explicit addresses, a zero address leaves its slot unknown and a zero port takes
    // DR_DEVICE_DEFAULT_PORT. Example: count 2 with addresses {A, 0} gives slot 0 known, slot 1
    // empty and state resolved, and dr_device_get_addresses still reports 2 entries.
    if ((c->flags & DR_DEVICE_CONFIG_FLAG_ADDRESSES) != 0)
    {
        bool any = false;
        for (uint32_t i = 0; i < c->count; ++i)
            if (c->addresses[i].address != 0)
            {
                aud_sockaddr_init_inet(&d->table.slots[i].address, c->addresses[i].address,
                                       c->addresses[i].port != 0 ? c->addresses[i].port : DR_DEVICE_DEFAULT_PORT);
                d->table.slots[i].flags |= DR_SLOT_KNOWN;
                any = true;
            }
        if (any)
            d->state = DR_STATE_RESOLVED;
        else
            e = AUD_ERR_NOTFOUND;
    }
    else if ((c->flags & DR_DEVICE_CONFIG_FLAG_INTERFACES) != 0)
    {
        // Only interfaces that matched and have a non-zero index start a resolve on their own
        // slot, and the device opens if at least one did.
        aud_interface_resolve_list(c->interfaces, c->count);
        bool any = false;
        for (uint32_t i = 0; i < c->count; ++i)
            if (c->interfaces[i].flags == AUD_INTERFACE_REQUEST_MATCHED && c->interfaces[i].index != 0 &&
                resolveAt(&d->table, i, c->interfaces[i].index) == AUD_SUCCESS)
                any = true;
        if (any)
            d->state = DR_STATE_RESOLVING;
        else
            e = AUD_ERR_NOTFOUND;
    }
    else if (resolveAt(&d->table, 0, 0) == AUD_SUCCESS)
        d->state = DR_STATE_RESOLVING;
    else
        e = AUD_ERR_NOTFOUND;
    if (e != AUD_SUCCESS)
    {
        // Stopping every slot frees the references of the resolves that did start.
        for (auto& s : d->table.slots)
            stopSlot(&s);
        aud_list_remove(&d->node);
        std::free(d);
        return e;
    }
    dt_log_printf(logOf(set), AUD_LOG_DEBUG, "%s: finished\n", "dr_device_open_with_config");
    *out = d;
    return AUD_SUCCESS;
}

void dr_device_close(dr_device_t* d)
{
    if (d == nullptr || d->state == DR_STATE_CLOSED)
        return;
    dr_devices_t* set = d->set;
    dt_log_printf(logOf(set), AUD_LOG_DEBUG, "%s: starting, device '%s'\n", "dr_device_close", d->name);
    // Clearing changed first and cancelling the completion mean no callback follows a close. The
    // memory is freed later by releaseClosed, or at once when there is no loop or the deferral
    // fails. One pending release serves every device closed before it runs.
    d->changed = nullptr;
    if (d->completion != 0)
        aud_event_loop_cancel_call(set->loop, d->completion, completion, d);
    d->completion = 0;
    for (auto& s : d->table.slots)
        stopSlot(&s);
    d->state = DR_STATE_CLOSED;
    aud_list_push_back(&set->closed_devices, &d->node);
    if (set->loop == nullptr ||
        (set->release == 0 && aud_event_loop_defer_call(set->loop, &set->release, releaseClosed, set) != AUD_SUCCESS))
    {
        set->release = 0;
        freeDevice(d);
    }
}

void dr_device_set_context(dr_device_t* d, void* context)
{
    if (d != nullptr)
        d->context = context;
}

void* dr_device_get_context(const dr_device_t* d)
{
    return d != nullptr ? d->context : nullptr;
}

void dr_device_set_changed_callback(dr_device_t* d, dr_device_changed_fn cb)
{
    // A closed device keeps no callback, so none can be set after dr_device_close.
    if (d != nullptr && d->state != DR_STATE_CLOSED)
        d->changed = cb;
}

dr_device_state_t dr_device_get_state(const dr_device_t* d)
{
    if (d == nullptr)
        return DR_DEVICE_STATE_ERROR;
    // Seven internal states map onto public values: indices 4 and 5 both give 4, and anything past
    // DR_STATE_ACTIVE is ERROR.
    static const dr_device_state_t map[] = { 0, 1, 2, 3, 4, 4, 5 };
    return d->state <= DR_STATE_ACTIVE ? map[d->state] : DR_DEVICE_STATE_ERROR;
}

const char* dr_device_state_to_string(dr_device_state_t s)
{
    switch (s)
    {
    case DR_DEVICE_STATE_ERROR: return "ERROR";
    case DR_DEVICE_STATE_RESOLVING: return "RESOLVING";
    case DR_DEVICE_STATE_RESOLVED: return "RESOLVED";
    case DR_DEVICE_STATE_QUERYING: return "QUERYING";
    case DR_DEVICE_STATE_ACTIVE: return "ACTIVE";
    default: return "UNKNOWN";
    }
}

uint32_t dr_device_get_error_code(const dr_device_t* d)
{
    return d != nullptr ? d->error_code : 0;
}

const char* dr_device_get_error_action(const dr_device_t* d)
{
    return d != nullptr && d->error_action[0] != '\0' ? d->error_action : nullptr;
}

int dr_device_is_safe_mode(const dr_device_t* d)
{
    return d != nullptr && d->safe_mode ? 1 : 0;
}

aud_error_t dr_device_get_addresses(const dr_device_t* d, unsigned* count, dr_device_address_t* entries)
{
    if (d == nullptr || count == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    // Addresses are reported only once the device has reached the resolved state or a later one.
    if (d->state < DR_STATE_RESOLVED)
        return AUD_ERR_INVALIDSTATE;
    // *count carries in the room in entries and carries out the slot count; with null entries only
    // the count is reported. Slots beyond the room are left out, and slots without a known IPv4
    // address give zeroed entries.
    const unsigned room = *count;
    *count = d->table.count;
    if (entries == nullptr)
        return AUD_SUCCESS;
    for (unsigned i = 0; i < room && i < d->table.count; ++i)
    {
        const dr_address_slot_t& s = d->table.slots[i];
        entries[i] = {};
        if ((s.flags & DR_SLOT_KNOWN) != 0 && aud_sockaddr_get_family(&s.address) == AUD_AF_INET)
        {
            entries[i].ip = s.address.in.addr;
            entries[i].port = aud_sockaddr_get_port(&s.address);
        }
    }
    return AUD_SUCCESS;
}

char* dr_error_message(uint32_t code, char* buffer)
{
    // buffer must hold DR_ERROR_MESSAGE_SIZE bytes for the fixed texts, which are cut to that
    // size. Other codes are formatted into the same buffer by aud_error_format.
    if (buffer == nullptr)
        return nullptr;
    const char* text = nullptr;
    switch (code)
    {
    case DR_ERR_INVALID_HANDLE: text = "invalid handle"; break;
    case DR_ERR_NO_MORE_HANDLES: text = "no more handles"; break;
    case DR_ERR_CAPABILITIES_CHANGED: text = "capabilities changed"; break;
    case DR_ERR_LABEL_CANONICAL: text = "label error: the name is the canonical name of this channel"; break;
    case DR_ERR_LABEL_OTHER_CANONICAL: text = "label error: the name is the canonical name of another channel"; break;
    case DR_ERR_LABEL_EXISTS: text = "label error: the label exists on another channel"; break;
    case DR_ERR_LABEL_MISSING: text = "label error: the label doesn't exist"; break;
    default: return aud_error_format(static_cast<aud_error_t>(code), buffer);
    }
    std::snprintf(buffer, DR_ERROR_MESSAGE_SIZE, "%s", text);
    return buffer;
}

void dr_device_set_state(dr_device_t* d, uint32_t state, uint32_t error_code, const char* action)
{
    if (d == nullptr || state == d->state)
        return;
    aud_log_t* log = logOf(d->set);
    // States only move forward. A device below DR_STATE_RESOLVING never changes here, and from
    // there on any move must go to a higher state unless it goes to DR_STATE_ERROR. A null action
    // is stored as empty.
    if (d->state < DR_STATE_RESOLVING || (state != DR_STATE_ERROR && state <= d->state))
    {
        dt_log_printf(log, AUD_LOG_DEBUG, "%s(%s): Unable to set state from %s to %s\n", "dr_device_set_state",
                       d->name, stateName(d->state), stateName(state));
        return;
    }
    dt_log_printf(log, AUD_LOG_DEBUG, "%s(%s): Setting state to %s (was %s)\n", "dr_device_set_state", d->name,
                   stateName(state), stateName(d->state));
    d->state = state;
    d->error_code = error_code;
    aud_strlcpy(d->error_action, action != nullptr ? action : "", sizeof d->error_action);
    // Inside completion the flag is queued in pending_flags and joins the address flag; otherwise
    // the callback runs at once.
    if (d->collecting)
        d->pending_flags |= DR_DEVICE_CHANGE_FLAG_STATE;
    else if (d->changed != nullptr)
        d->changed(d, 1, DR_DEVICE_CHANGE_FLAG_STATE);
}

aud_error_t dr_device_extract_arcp_info(dr_device_t* d, const void* txt, uint16_t length)
{
    aud_log_t* log = logOf(d->set);
    const char* fn = "dr_device_extract_arcp_info";
    // Reads arcp_vers and router_vers from the TXT record, and a later item with the same key
    // replaces an earlier one. Both values must be 1 to 63 characters long and parse as versions,
    // and the router major must be non-zero.
    const char* arcp = nullptr;
    const char* router = nullptr;
    dt_txt_iter_t it;
    dt_txt_item_t item;
    char arcpText[DT_TXT_ITEM_TEXT_SIZE] = {};
    char routerText[DT_TXT_ITEM_TEXT_SIZE] = {};
    dt_txt_iter_init(&it, txt, txt != nullptr ? length : 0);
    while (dt_txt_next_item(&it, &item) > 0)
    {
        const char* v = dt_txt_item_get_value(&item, nullptr);
        // Items without a text value are skipped.
        if (v == nullptr || !dt_txt_item_is_text(&item))
            continue;
        if (std::strcmp(item.text, "arcp_vers") == 0)
            arcp = std::strcpy(arcpText, v);
        else if (std::strcmp(item.text, "router_vers") == 0)
            router = std::strcpy(routerText, v);
    }
    const size_t alen = arcp != nullptr ? std::strlen(arcp) : 0;
    if (alen == 0 || alen > 63)
    {
        dt_log_printf(log, AUD_LOG_ERROR, "%s: txt record has missing or empty field 'arcp_vers'\n", fn);
        return AUD_ERR_NOTFOUND;
    }
    txt_version_t av {};
    if (!dt_txt_parse_version(arcp, &av))
    {
        dt_log_printf(log, AUD_LOG_ERROR, "%s: error parsing txt record field 'arcp_vers'\n", fn);
        return AUD_ERR_NOTFOUND;
    }
    // Packs the ARCP version as 4 bits of major, 4 bits of minor and 8 bits of patch, so 2.3.10
    // gives 0x230a; larger parts lose their high bits.
    d->arcp_version = static_cast<uint16_t>(((av.major & 0xf) << 12) | ((av.minor & 0xf) << 8) | (av.patch & 0xff));
    dt_log_printf(log, AUD_LOG_DEBUG, "%s: device %s has arcp version %u.%u.%u (0x%04x)\n", fn, d->name, av.major,
                   av.minor, av.patch, d->arcp_version);
    // arcp_version is already stored when a router field problem below makes the call fail.
    const size_t rlen = router != nullptr ? std::strlen(router) : 0;
    if (rlen == 0 || rlen > 63)
    {
        dt_log_printf(log, AUD_LOG_ERROR, "%s: txt record has missing or empty field 'router_vers'\n", fn);
        return AUD_ERR_NOTFOUND;
    }
    txt_version_t rv {};
    if (!dt_txt_parse_version(router, &rv) || rv.major == 0)
    {
        dt_log_printf(log, AUD_LOG_ERROR, "%s: error parsing txt record field 'router_vers'\n", fn);
        return AUD_ERR_NOTFOUND;
    }
    d->router_version = rv;
    dt_log_printf(log, AUD_LOG_DEBUG, "%s: device %s has apec version %u.%u.%u\n", fn, d->name, rv.major, rv.minor,
                   rv.patch);
    return AUD_SUCCESS;
}
