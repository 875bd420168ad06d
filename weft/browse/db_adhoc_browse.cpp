/*
 * Runs DNS-SD browses for each enabled service type and counts add and remove notices per network,
 * type and name. It queues resolves so that at most max_resolves run at once, and hands each
 * resolved host, port and TXT record to the type's handler, which updates the browse tree.
 * Depending on the backend's capabilities, everything shares one connection and socket, or each
 * browse and resolve has its own. The event loop marks ready sockets in the pending set and defers
 * one processing pass; db_adhoc_browse_process_fdset then reads results, expires resolves past
 * their deadline (reconfirming their PTR records), starts queued ones and arms the process timer
 * for the earliest deadline. Calls go db_adhoc_browse_new, start_config (idle to start delay,
 * optionally waiting on the startup timer), start_continue (browsing), then stop or delete.
 */
#include "weft/browse/db_adhoc_browse.h"

#include "weft/aud_log.h"
#include "weft/dnssd/dt_log.h"
#include "weft/aud_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <poll.h>
#include <strings.h>

namespace
{

#define FN "db_adhoc_browse"

// One (network, type, name) as the DNS-SD service announced it; the count
// is the number of adds not yet removed (one per IP protocol on some
// services).
struct Announcement
{
    aud_list_node_t node;
    uint32_t network;
    uint32_t type_index;
    uint32_t count;
    // A media device waiting for its name to be known as the vendor's.
    uint32_t awaiting_vendor;
    char name[DB_RESOLVE_NAME_SIZE];
};

aud_log_t* logOf(const db_adhoc_browse_t* b)
{
    return aud_env_get_log(b->env);
}

void socketReady(int reason, int fd, int set_index, void* context);
void deferredProcess(int reason, aud_event_loop_t* loop, aud_deferred_handle_t handle, void* context);

// Replaces the read watch with one carrying no callback and clears any recorded readiness, so a
// later pass does not act on fd; negative descriptors are skipped.
void unwatch(db_adhoc_browse_t* b, int fd)
{
    if (fd >= 0 && b->loop != nullptr)
        aud_event_loop_watch_socket(b->loop, fd, AUD_WATCH_READ, nullptr, nullptr, AUD_WATCH_MODE_CHANGE);
    if (fd >= 0 && fd < FD_SETSIZE)
        FD_CLR(fd, &b->pending);
}

aud_error_t watch(db_adhoc_browse_t* b, int fd)
{
    // Descriptors at or beyond FD_SETSIZE are refused because readiness is recorded in an fd_set.
    if (fd < 0 || fd >= FD_SETSIZE || b->loop == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    return aud_event_loop_watch_socket(b->loop, fd, AUD_WATCH_READ, socketReady, b, AUD_WATCH_MODE_ADD);
}

// Works on active and pending records alike; only an active one holds a reference and maybe a
// watched socket to give up. Network, type and name are cleared so releaseMatching can no longer
// match the record, and releaseAll's loops rely on the push below taking the node off the list it
// was on.
void releaseResolve(db_resolve_t* r)
{
    db_adhoc_browse_t* b = r->owner;
    if (r->active)
    {
        if (r->watched)
            unwatch(b, r->socket);
        r->watched = 0;
        if (r->ref != nullptr)
            b->ops->ref_deallocate(r->ref);
        r->ref = nullptr;
        r->socket = -1;
        r->active = 0;
    }
    r->network = 0;
    r->type_index = DB_RESOLVE_TYPE_NONE;
    r->name[0] = '\0';
    aud_list_push_back(&b->free_resolves, &r->node);
}

void freeList(aud_list_t* list)
{
    // Node owners are the calloc'd records that contain the nodes, so freeing the owner frees the
    // node too.
    while (aud_list_node_t* n = aud_list_pop_front(list))
        std::free(n->owner);
}

void releaseAll(db_adhoc_browse_t* b)
{
    // Active and pending records go to the free list first, so one freeList call disposes of all
    // of them.
    while (b->active.first != nullptr)
        releaseResolve(static_cast<db_resolve_t*>(b->active.first->owner));
    while (b->pending_resolves.first != nullptr)
        releaseResolve(static_cast<db_resolve_t*>(b->pending_resolves.first->owner));
    freeList(&b->free_resolves);
    freeList(&b->announcements);
}

Announcement* findAnnouncement(db_adhoc_browse_t* b, uint32_t net, uint32_t type, const char* name)
{
    for (aud_list_node_t* n = b->announcements.first; n != nullptr; n = n->next)
    {
        auto* a = static_cast<Announcement*>(n->owner);
        if (a->network == net && a->type_index == type && strcasecmp(a->name, name) == 0)
            return a;
    }
    return nullptr;
}

// Releases everything the running browse holds open.
void closeReferences(db_adhoc_browse_t* b)
{
    for (unsigned i = 0; i < DB_BROWSE_TYPE_COUNT; ++i)
    {
        // In shared mode the type references and sockets are only forgotten here; the single
        // deallocation of the shared connection below, after the resolves are released, is what
        // the connection gets.
        if (b->type_refs[i] == nullptr && b->type_sockets[i] < 0)
            continue;
        dt_log_printf(logOf(b), AUD_LOG_DEBUG, "%s: Stopping browsing for type %s using socket %d\n", FN,
                       db_browse_type_info(i)->display_name, b->type_sockets[i]);
        if (b->per_reference)
        {
            unwatch(b, b->type_sockets[i]);
            if (b->type_refs[i] != nullptr)
                b->ops->ref_deallocate(b->type_refs[i]);
        }
        b->type_refs[i] = nullptr;
        b->type_sockets[i] = -1;
    }
    releaseAll(b);
    if (b->shared != nullptr || b->shared_socket >= 0)
    {
        unwatch(b, b->shared_socket);
        b->shared_socket = -1;
        if (b->shared != nullptr)
            b->ops->ref_deallocate(b->shared);
        b->shared = nullptr;
    }
    b->dnssd_flags = 0;
    // The pending set is emptied so a later pass does not process descriptors of the closed
    // references.
    FD_ZERO(&b->pending);
    b->pending_nfds = 0;
}

uint32_t netInterface(const db_adhoc_browse_t* b, uint32_t net)
{
    // Index network_count is the loopback slot chosen by chooseNetwork; it and any other
    // out-of-range value map to interface 0.
    return net < b->config.network_count ? b->config.interface_indexes[net] : 0;
}

void startPending(db_adhoc_browse_t* b);

void resolveReply(dt_dnssd_ref_t, uint32_t, uint32_t ifindex, dt_dnssd_error_t error, const char*,
                  const char* host, uint16_t port_net, uint16_t txt_len, const unsigned char* txt, void* ctx)
{
    auto* r = static_cast<db_resolve_t*>(ctx);
    // A record released earlier, by an error path or a time-out, is inactive and its late replies
    // are dropped.
    if (r == nullptr || !r->active)
        return;
    db_adhoc_browse_t* b = r->owner;
    if (error != DT_DNSSD_NOERROR)
    {
        dt_log_printf(logOf(b), AUD_LOG_ERROR, "%s: Error resolving '%s' using socket %d (dns error=%d)\n", FN,
                       r->name, r->socket, error);
        b->last_error = AUD_ERR_DNSSDFAIL;
        releaseResolve(r);
        return;
    }
    // A reply from another interface is ignored and the resolve stays active, waiting for a
    // matching reply or its time-out; the loopback slot accepts only the loopback index.
    if (r->network < b->config.network_count)
    {
        if (ifindex != b->config.interface_indexes[r->network])
        {
            dt_log_printf(logOf(b), AUD_LOG_WARNING, "%s: ignoring resolve for %s on interface %u (not %u)", FN,
                           r->name, ifindex, b->config.interface_indexes[r->network]);
            return;
        }
    }
    else if (b->loopback.index == 0 || ifindex != b->loopback.index)
    {
        return;
    }
    char target[DB_BROWSE_NAME_SIZE] = {};
    if (host != nullptr)
    {
        // Only the first label of the host is kept: "box-1.local." gives "box-1", cut to
        // DB_BROWSE_NAME_SIZE - 1 characters.
        size_t n = std::strcspn(host, ".");
        if (n > DB_BROWSE_NAME_SIZE - 1)
            n = DB_BROWSE_NAME_SIZE - 1;
        std::memcpy(target, host, n);
    }
    // The two bytes are swapped to turn the network-order port into a number: 0x901F becomes
    // 0x1F90, which is 8080.
    const uint16_t port = static_cast<uint16_t>(((port_net & 0xff) << 8) | (port_net >> 8));
    dt_log_printf(logOf(b), AUD_LOG_DEBUG,
                   "%s: Resolved '%s' on network %u using socket %d (hosttarget=%s port=%d)\n", FN, r->name,
                   r->network, r->socket, target, port);
    const db_browse_type_info_t* t = db_browse_type_info(r->type_index);
    if (t != nullptr && t->resolved != nullptr)
        t->resolved(r, target, port, txt != nullptr ? txt_len : 0, txt);
    // The handler may already have released the record (the control-device handler does so on a
    // bad TXT record), hence the check before releasing.
    if (r->active)
        releaseResolve(r);
}

void startPending(db_adhoc_browse_t* b)
{
    // Starts queued resolves in order until max_resolves are active; a record that fails to start
    // is released and the next one is tried.
    while (b->active.count < b->max_resolves && b->pending_resolves.first != nullptr)
    {
        auto* r = static_cast<db_resolve_t*>(b->pending_resolves.first->owner);
        if (r->active)
        {
            dt_log_printf(logOf(b), AUD_LOG_ERROR, "Error resolving %s: already resolving\n", r->name);
            releaseResolve(r);
            continue;
        }
        const db_browse_type_info_t* t = db_browse_type_info(r->type_index);
        // In shared mode the request starts from the shared connection reference; in per-reference
        // mode shared is null and a successful call supplies a reference of its own.
        dt_dnssd_ref_t ref = b->shared;
        const dt_dnssd_error_t e =
            b->ops->resolve(&ref, b->dnssd_flags, netInterface(b, r->network), r->name, t->service_type, "local",
                            resolveReply, r);
        if (e != DT_DNSSD_NOERROR || ref == nullptr)
        {
            dt_log_printf(logOf(b), AUD_LOG_ERROR, "Error resolving %s: %d\n", r->name, e);
            b->last_error = AUD_ERR_DNSSDFAIL;
            releaseResolve(r);
            continue;
        }
        r->ref = ref;
        r->active = 1;
        if (b->per_reference)
        {
            r->socket = b->ops->ref_sock_fd(ref);
            // A per-reference resolve whose socket cannot be watched would never be processed, so
            // it is released at once.
            r->watched = watch(b, r->socket) == AUD_SUCCESS ? 1 : 0;
            if (!r->watched)
            {
                b->last_error = AUD_ERR_DNSSDFAIL;
                releaseResolve(r);
                continue;
            }
        }
        else
        {
            r->socket = b->shared_socket;
        }
        const aud_time_t timeout { b->config.resolve_timeout_sec,
                                   static_cast<int32_t>(b->config.resolve_timeout_usec) };
        // b->now is the time of the current pass or of the start. Every resolve gets the same
        // time-out and is appended, so the head of active has the earliest deadline, which
        // process_fdset uses to arm its timer.
        aud_time_add(&r->deadline, &b->now, &timeout);
        dt_log_printf(logOf(b), AUD_LOG_DEBUG, "%s: resolve '%s' initiated using socket %d\n", FN, r->name,
                       r->socket);
        aud_list_push_back(&b->active, &r->node);
    }
}

void acquireResolve(db_adhoc_browse_t* b, uint32_t net, uint32_t type, const char* name)
{
    // Reuses a released record when one is spare, and the memset clears whatever it held. A failed
    // allocation only records NOMEMORY, so the announcement stays without a resolve.
    db_resolve_t* r = nullptr;
    if (aud_list_node_t* n = aud_list_pop_front(&b->free_resolves))
        r = static_cast<db_resolve_t*>(n->owner);
    else
        r = static_cast<db_resolve_t*>(std::calloc(1, sizeof(db_resolve_t)));
    if (r == nullptr)
    {
        b->last_error = AUD_ERR_NOMEMORY;
        return;
    }
    std::memset(r, 0, sizeof *r);
    aud_list_node_init(&r->node, r);
    r->owner = b;
    r->socket = -1;
    r->network = net;
    r->type_index = type;
    aud_strlcpy(r->name, name, sizeof r->name);
    aud_list_push_back(&b->pending_resolves, &r->node);
    dt_log_printf(logOf(b), AUD_LOG_DEBUG, "%s: scheduling resolve for browse type: %s\n", FN,
                   db_browse_type_info(type)->display_name);
    // May start the resolve at once if fewer than max_resolves are active.
    startPending(b);
}

void releaseMatching(db_adhoc_browse_t* b, uint32_t net, uint32_t type, const char* name)
{
    for (aud_list_t* list : { &b->active, &b->pending_resolves })
    {
        // The next node is read before releasing, since a release moves the current node to
        // free_resolves.
        aud_list_node_t* n = list->first;
        while (n != nullptr)
        {
            aud_list_node_t* next = n->next;
            auto* r = static_cast<db_resolve_t*>(n->owner);
            if (r->network == net && r->type_index == type && strcasecmp(r->name, name) == 0)
                releaseResolve(r);
            n = next;
        }
    }
}

// The network of an advertisement: exact matches first, then adoption by
// a network not yet bound (never of the loopback), then the loopback slot.
bool chooseNetwork(db_adhoc_browse_t* b, uint32_t ifindex, uint32_t* net)
{
    // Example: with interface_indexes {0, 7}, both networks in the mask, and an advert on
    // interface 9, there is no exact match, so network 0 adopts 9. The index is written into
    // config, so later adverts, resolves and replies on 9 use network 0, while adverts on 7 go to
    // network 1.
    const uint32_t count = b->config.network_count;
    for (uint32_t n = 0; n < count; ++n)
        if ((b->config.network_mask & (1u << n)) != 0 && b->config.interface_indexes[n] != 0 &&
            b->config.interface_indexes[n] == ifindex)
        {
            *net = n;
            return true;
        }
    const bool onLoopback = b->loopback.index != 0 && ifindex == b->loopback.index;
    if (!onLoopback && ifindex != 0)
        for (uint32_t n = 0; n < count; ++n)
            if ((b->config.network_mask & (1u << n)) != 0 && b->config.interface_indexes[n] == 0)
            {
                dt_log_printf(logOf(b), AUD_LOG_WARNING,
                               "%s: No interface index filter defined for network %u, setting interface index to %d\n",
                               FN, n, static_cast<int>(ifindex));
                b->config.interface_indexes[n] = ifindex;
                *net = n;
                return true;
            }
    // The loopback slot is index network_count, one past the configured networks.
    if (onLoopback && b->config.accept_loopback)
    {
        *net = count;
        return true;
    }
    return false;
}

void browseReply(dt_dnssd_ref_t, uint32_t flags, uint32_t ifindex, dt_dnssd_error_t error, const char* name,
                 const char* type, const char* domain, void* ctx)
{
    auto* b = static_cast<db_adhoc_browse_t*>(ctx);
    if (b == nullptr)
        return;
    const char* sname = name != nullptr ? name : "";
    const char* stype = type != nullptr ? type : "";
    const char* sdomain = domain != nullptr ? domain : "";
    if (error != DT_DNSSD_NOERROR)
    {
        dt_log_printf(logOf(b), AUD_LOG_WARNING, "%s: browse %s.%s.%s failed: %d\n", FN, sname, stype, sdomain,
                       error);
        b->last_error = AUD_ERR_DNSSDFAIL;
        return;
    }
    uint32_t net = 0;
    if (!chooseNetwork(b, ifindex, &net))
    {
        dt_log_printf(logOf(b), AUD_LOG_DEBUG,
                       "%s: Ignoring advertisement %s.%s.%s flags=0x%08x on invalid interface index %d", FN, sname,
                       stype, sdomain, flags, static_cast<int>(ifindex));
        return;
    }
    dt_log_printf(logOf(b), AUD_LOG_DEBUG, "%s: name=\"%s\" type=\"%s\" domain=\"%s\" flags=0x%08x intf=%u (net=%u)\n",
                   FN, sname, stype, sdomain, flags, ifindex, net);
    uint32_t ti = DB_RESOLVE_TYPE_NONE;
    // Matching ignores case; a type not in the table keeps DB_RESOLVE_TYPE_NONE.
    for (unsigned i = 0; i < DB_BROWSE_TYPE_COUNT; ++i)
        if (strcasecmp(stype, db_browse_type_info(i)->service_type) == 0)
            ti = i;
    const db_browse_type_info_t* t = db_browse_type_info(ti);
    if (t == nullptr || (b->types & (1u << ti)) == 0 || t->resolved == nullptr)
    {
        dt_log_printf(logOf(b), AUD_LOG_DEBUG, "%s: unknown service type %s\n", FN, stype);
        return;
    }
    const size_t len = std::strlen(sname);
    // Names must be non-empty and shorter than the type's name_bound.
    if (len == 0 || len >= t->name_bound)
    {
        dt_log_printf(logOf(b), AUD_LOG_DEBUG, "%s: Ignoring invalid name \"%s\" for service type %s\n", FN, sname,
                       stype);
        return;
    }
    Announcement* a = findAnnouncement(b, net, ti, sname);
    if ((flags & DT_DNSSD_FLAG_ADD) != 0)
    {
        if (a == nullptr)
        {
            a = static_cast<Announcement*>(std::calloc(1, sizeof(Announcement)));
            if (a == nullptr)
            {
                b->last_error = AUD_ERR_NOMEMORY;
                return;
            }
            aud_list_node_init(&a->node, a);
            a->network = net;
            a->type_index = ti;
            aud_strlcpy(a->name, sname, sizeof a->name);
            aud_list_push_back(&b->announcements, &a->node);
        }
        // Only the first add of an announcement starts a resolve; later adds just count. An
        // instance seen over two IP protocols reaches count 2 and is resolved once.
        if (a->count++ == 0)
            acquireResolve(b, net, ti, sname);
        return;
    }
    // A removal on one protocol leaves an instance still announced on the other.
    if (a == nullptr || --a->count > 0)
        return;
    // At count zero the record is freed, the type's removed handler is told, and any queued or
    // running resolve for the instance is released.
    aud_list_remove(&a->node);
    std::free(a);
    t->removed(b, net, sname);
    releaseMatching(b, net, ti, sname);
}

// The DNS name of an instance in wire form, as the PTR record holds it.
size_t encodePtrData(uint8_t* out, size_t room, const char* instance, const char* type)
{
    // Writes length-prefixed labels ending in a zero byte: instance "Box" with type "_x._tcp"
    // gives 3 Box 2 _x 4 _tcp 5 local 0, 19 bytes. Returns 0 when a label is empty, longer than 63
    // bytes, or does not fit in room.
    size_t at = 0;
    auto label = [&](const char* s, size_t n) {
        // Keeping at + 1 + n below room leaves space for the final zero byte.
        if (n == 0 || n > 63 || at + 1 + n >= room)
            return false;
        out[at++] = static_cast<uint8_t>(n);
        std::memcpy(out + at, s, n);
        at += n;
        return true;
    };
    if (!label(instance, std::strlen(instance)))
        return 0;
    const char* p = type;
    while (*p != '\0')
    {
        const size_t n = std::strcspn(p, ".");
        // Empty pieces from a leading, trailing or doubled dot are skipped.
        if (n > 0 && !label(p, n))
            return 0;
        p += n;
        if (*p == '.')
            ++p;
    }
    if (!label("local", 5) || at + 1 > room)
        return 0;
    out[at++] = 0;
    return at;
}

void reconfirm(db_adhoc_browse_t* b, uint32_t net, uint32_t type, const char* name)
{
    // Only backends that report the reconfirm capability are asked.
    if ((b->ops->capabilities & DT_DNSSD_CAP_RECONFIRM) == 0)
        return;
    const db_browse_type_info_t* t = db_browse_type_info(type);
    char record[DT_DNSSD_MAX_DOMAIN_NAME];
    std::snprintf(record, sizeof record, "%slocal.", t->service_type);
    uint8_t data[256];
    // The PTR record's data is the instance's full name in wire form; a name that cannot be
    // encoded is not reconfirmed.
    const size_t n = encodePtrData(data, sizeof data, name, t->service_type);
    if (n == 0)
        return;
    const dt_dnssd_error_t e = b->ops->reconfirm_record(0, netInterface(b, net), record, DT_DNSSD_RR_TYPE_PTR,
                                                        DT_DNSSD_RR_CLASS_IN, static_cast<uint16_t>(n), data);
    if (e != DT_DNSSD_NOERROR)
        dt_log_printf(logOf(b), AUD_LOG_WARNING, "%s: reconfirming %s.%s failed: %d\n", FN, name, t->service_type, e);
}

bool inPending(const db_adhoc_browse_t*, const fd_set* set, int fd)
{
    return fd >= 0 && fd < FD_SETSIZE && FD_ISSET(fd, set);
}

// Without a subtype browse the control record stands in for the subtype:
// its "vid", or without one (or with the zero id, which names no vendor)
// the host name of the vendor's modules.
bool ofFilteredVendor(const db_adhoc_browse_t* b, const conmon_device_txt_t& values, const char* target)
{
    if ((values.present & CONMON_TXT_VID) != 0 && !aud_id64_is_zero(&values.vendor_id))
        return aud_id64_equal(&values.vendor_id, &b->vendor_id) != 0;
    const size_t n = std::strlen(b->vendor_host_prefix);
    return n > 0 && target != nullptr && std::strncmp(target, b->vendor_host_prefix, n) == 0;
}

void runPass(db_adhoc_browse_t* b)
{
    // The pending set is copied and cleared before processing, so readiness reported while the
    // pass runs collects in a fresh set for the next pass.
    fd_set set = b->pending;
    const int nfds = b->pending_nfds;
    FD_ZERO(&b->pending);
    b->pending_nfds = 0;
    const aud_error_t e = db_adhoc_browse_process_fdset(b, &set, nfds);
    if (e != AUD_SUCCESS)
    {
        char text[AUD_ERROR_TEXT_SIZE];
        dt_log_printf(logOf(b), AUD_LOG_ERROR, "Error processing fdset: %s\n", aud_error_format(e, text));
    }
}

void socketReady(int reason, int fd, int, void* context)
{
    auto* b = static_cast<db_adhoc_browse_t*>(context);
    if (reason != AUD_SOCKET_REASON_READY || b == nullptr || fd < 0 || fd >= FD_SETSIZE)
        return;
    // Several sockets that become ready before the deferred call runs share one pass; deferred
    // stays non-zero until deferredProcess clears it.
    FD_SET(fd, &b->pending);
    if (fd + 1 > b->pending_nfds)
        b->pending_nfds = fd + 1;
    if (b->deferred == 0)
        aud_event_loop_defer_call(b->loop, &b->deferred, deferredProcess, b);
}

void deferredProcess(int reason, aud_event_loop_t*, aud_deferred_handle_t, void* context)
{
    auto* b = static_cast<db_adhoc_browse_t*>(context);
    if (b == nullptr)
        return;
    // Cleared before the reason check, so even a call that does not run lets the next readiness
    // schedule a new one.
    b->deferred = 0;
    if (reason != AUD_DEFERRED_REASON_RUN)
        return;
    runPass(b);
}

void processTimerFired(int reason, aud_timer_t* timer)
{
    auto* b = static_cast<db_adhoc_browse_t*>(aud_timer_get_context(timer));
    // Runs a pass with whatever readiness is recorded, possibly none, so time-outs are handled
    // even without traffic.
    if (reason == AUD_TIMER_REASON_EXPIRED && b != nullptr)
        runPass(b);
}

void startupTimerFired(int reason, aud_timer_t* timer)
{
    auto* b = static_cast<db_adhoc_browse_t*>(aud_timer_get_context(timer));
    if (reason == AUD_TIMER_REASON_EXPIRED && b != nullptr)
        db_adhoc_browse_start_continue(b);
}

} // namespace

dt_dnssd_error_t dt_dnssd_process_result(int, dt_dnssd_ref_t ref)
{
    // The descriptor is not used; the reference alone selects what is read.
    return dt_dnssd_ops()->process_result(ref);
}

int dt_dnssd_socket_readable(int socket)
{
    if (socket < 0)
        return -1;
    // A zero-timeout poll gives 1 when data, hang-up or error is waiting, 0 when not, and -1 for a
    // bad socket or a poll failure; process_fdset uses it to skip marked sockets with nothing to
    // read.
    pollfd p { socket, POLLIN, 0 };
    const int n = poll(&p, 1, 0);
    if (n < 0)
        return -1;
    return n > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0 ? 1 : 0;
}

aud_error_t db_adhoc_browse_new(aud_env_t* env, db_browse_types_t types, db_browse_tree_t* tree,
                                db_adhoc_browse_t** out)
{
    if (out == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    *out = nullptr;
    dt_log_printf(aud_env_get_log(env), AUD_LOG_DEBUG, "%s: creating new browse (types=0x%08x)\n", FN, types);
    // Type sets with no DNS-SD type are refused before anything is allocated.
    if ((types & DB_BROWSE_TYPES_DNSSD) == 0)
        return AUD_ERR_INVALIDPARAMETER;
    auto* b = static_cast<db_adhoc_browse_t*>(std::calloc(1, sizeof(db_adhoc_browse_t)));
    if (b == nullptr)
        return AUD_ERR_NOMEMORY;
    b->env = env;
    b->loop = aud_env_get_event_loop(env);
    b->types = types;
    b->tree = tree;
    b->shared_socket = -1;
    for (int& s : b->type_sockets)
        s = -1;
    b->dnssd_type_count = db_browse_types_dnssd_count(types);
    b->max_resolves = DB_ADHOC_DEFAULT_MAX_RESOLVES;
    b->ops = dt_dnssd_ops();
    aud_list_init(&b->active);
    aud_list_init(&b->pending_resolves);
    aud_list_init(&b->free_resolves);
    aud_list_init(&b->announcements);
    FD_ZERO(&b->pending);
    db_browse_config_init(&b->config);
    // Nothing but the memory exists yet, so a missing loop needs only the free.
    if (b->loop == nullptr)
    {
        std::free(b);
        return AUD_ERR_INVALIDPARAMETER;
    }
    aud_error_t e = aud_timer_new(b->loop, processTimerFired, b, &b->process_timer);
    if (e != AUD_SUCCESS)
    {
        dt_log_printf(aud_env_get_log(env), AUD_LOG_ERROR, "%s: Error initialising timer : %s (%d)", FN,
                       aud_error_name(e), e);
        std::free(b);
        return e;
    }
    e = aud_timer_new(b->loop, startupTimerFired, b, &b->startup_timer);
    if (e != AUD_SUCCESS)
    {
        dt_log_printf(aud_env_get_log(env), AUD_LOG_ERROR, "%s: Error initialising startup timer : %s (%d)", FN,
                       aud_error_name(e), e);
        // When the second timer fails, the first is deleted so nothing is left behind.
        aud_timer_delete(b->process_timer);
        std::free(b);
        return e;
    }
    if (aud_interface_find_loopback(&b->loopback) == AUD_SUCCESS)
        dt_log_printf(aud_env_get_log(env), AUD_LOG_DEBUG, "%s: Found localhost interface with index %d\n", FN,
                       static_cast<int>(b->loopback.index));
    else
    {
        // A zeroed loopback index disables the loopback slot, since chooseNetwork and resolveReply
        // treat index 0 as no loopback.
        std::memset(&b->loopback, 0, sizeof b->loopback);
        dt_log_printf(aud_env_get_log(env), AUD_LOG_WARNING, "%s: Error getting localhost interface index: %d\n", FN,
                       AUD_ERR_NOTFOUND);
    }
    *out = b;
    return AUD_SUCCESS;
}

void db_adhoc_browse_delete(db_adhoc_browse_t* b)
{
    if (b == nullptr)
        return;
    // Stopping without report clears the tree and references and cancels both timers before they
    // are deleted; the deferred call is cancelled so it cannot run after the free.
    db_adhoc_browse_stop(b, 0);
    aud_timer_delete(b->process_timer);
    aud_timer_delete(b->startup_timer);
    if (b->deferred != 0)
        aud_event_loop_cancel_call(b->loop, b->deferred, deferredProcess, b);
    std::free(b);
}

aud_error_t db_adhoc_browse_set_vendor_id_filter(db_adhoc_browse_t* b, const aud_id64_t* id)
{
    if (b == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    // The filter is cleared first, so a null id, or one whose text is empty, leaves no filter and
    // still returns success.
    b->subtype[0] = '\0';
    b->vendor_host_prefix[0] = '\0';
    b->has_vendor = 0;
    if (id != nullptr)
    {
        char text[AUD_ID64_TEXT_SIZE];
        if (aud_id64_to_text(id, text) != nullptr && text[0] != '\0')
        {
            aud_strlcpy(b->subtype, text, sizeof b->subtype);
            // The host prefix is the id text followed by DB_ADHOC_MODULE_HOST_SUFFIX;
            // ofFilteredVendor matches it when a control record carries no vendor id.
            std::snprintf(b->vendor_host_prefix, sizeof b->vendor_host_prefix, "%s%s", b->subtype,
                          DB_ADHOC_MODULE_HOST_SUFFIX);
            b->vendor_id = *id;
            b->has_vendor = 1;
        }
    }
    return AUD_SUCCESS;
}

aud_error_t db_adhoc_browse_set_max_sockets(db_adhoc_browse_t* b, uint32_t count)
{
    // count covers one socket per DNS-SD type plus the resolves, and must leave room for at least
    // one resolve: with 3 types, 8 gives max_resolves 5 and 3 is refused. Asking for the current
    // total is accepted in any state.
    if (b == nullptr || count < b->dnssd_type_count + 1)
        return AUD_ERR_INVALIDPARAMETER;
    if (count != b->dnssd_type_count + b->max_resolves)
    {
        if (b->state == DB_ADHOC_STATE_BROWSING)
            return AUD_ERR_INVALIDSTATE;
        b->max_resolves = count - b->dnssd_type_count;
    }
    return AUD_SUCCESS;
}

uint32_t db_adhoc_browse_get_max_resolves(const db_adhoc_browse_t* b)
{
    return b != nullptr ? b->max_resolves : 0;
}

void db_adhoc_browse_set_owner(db_adhoc_browse_t* b, db_browse_t* owner)
{
    if (b != nullptr)
        b->owner = owner;
}

db_browse_t* db_adhoc_browse_get_owner(const db_adhoc_browse_t* b)
{
    return b != nullptr ? b->owner : nullptr;
}

void db_adhoc_browse_set_accept_port_zero(db_adhoc_browse_t* b, uint32_t accept)
{
    if (b != nullptr)
        b->accept_port_zero = accept;
}

aud_error_t db_adhoc_browse_start_config(db_adhoc_browse_t* b, const db_browse_config_t* config, unsigned delay)
{
    if (b == nullptr || config == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    if (b->state != DB_ADHOC_STATE_IDLE)
        return AUD_ERR_INVALIDSTATE;
    if (config->network_count < 1 || config->network_count > DB_BROWSE_NETWORKS_MAX)
        return AUD_ERR_INVALIDPARAMETER;
    // The tree is cleared without reports before the new configuration replaces the old one.
    db_browse_tree_clear(b->tree, 0);
    b->config = *config;
    char list[32] = {};
    // The interface list is only logged; aud_string_append_list keeps it within 32 bytes, cutting
    // long lists.
    for (uint32_t n = 0; n < b->config.network_count; ++n)
    {
        char one[16];
        std::snprintf(one, sizeof one, n == 0 ? "%d" : ",%d", static_cast<int>(b->config.interface_indexes[n]));
        aud_string_append_list(list, sizeof list, one, static_cast<const char*>(nullptr));
    }
    dt_log_printf(logOf(b), AUD_LOG_DEBUG, "%s: starting browse on %d interfaces: %s\n", FN,
                   static_cast<int>(b->config.network_count), list);
    b->state = DB_ADHOC_STATE_START_DELAY;
    aud_timer_cancel(b->startup_timer);
    // delay is in whole seconds; with 0 the browse starts within this call and its result is
    // returned.
    if (delay == 0)
        return db_adhoc_browse_start_continue(b);
    const aud_time_t d { static_cast<int64_t>(delay), 0 };
    return aud_timer_schedule(b->startup_timer, nullptr, &d);
}

aud_error_t db_adhoc_browse_start_continue(db_adhoc_browse_t* b)
{
    if (b == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    if (b->state != DB_ADHOC_STATE_START_DELAY)
    {
        dt_log_printf(logOf(b), AUD_LOG_ERROR, "Not in start-delay state");
        return AUD_ERR_INVALIDSTATE;
    }
    // The backend is fetched again, so its current capabilities decide the mode: without a shared
    // connection, every browse and resolve gets its own socket.
    b->ops = dt_dnssd_ops();
    const uint32_t caps = b->ops->capabilities;
    b->per_reference = (caps & DT_DNSSD_CAP_SHARED_CONNECTION) == 0 ? 1 : 0;
    // With a vendor filter but no plain-subtype support, the bare type is browsed and the vendor
    // is judged from TXT records and host names instead.
    b->txt_vendor_filter = b->has_vendor && (caps & DT_DNSSD_CAP_PLAIN_SUBTYPES) == 0 ? 1 : 0;
    aud_time_now(&b->now);
    b->dnssd_flags = 0;
    if (!b->per_reference)
    {
        const dt_dnssd_error_t e = b->ops->create_connection(&b->shared);
        if (e != DT_DNSSD_NOERROR || b->shared == nullptr)
        {
            dt_log_printf(logOf(b), AUD_LOG_ERROR, "Error connecting to DNS-SD service (dnssd err=%d)\n", e);
            b->shared = nullptr;
            b->state = DB_ADHOC_STATE_IDLE;
            return AUD_ERR_DNSSDFAIL;
        }
        b->shared_socket = b->ops->ref_sock_fd(b->shared);
        // Every later browse and resolve is issued with this flag so it uses the shared
        // connection.
        b->dnssd_flags = DT_DNSSD_FLAG_SHARE_CONNECTION;
        if (watch(b, b->shared_socket) != AUD_SUCCESS)
        {
            closeReferences(b);
            b->state = DB_ADHOC_STATE_IDLE;
            return AUD_ERR_DNSSDFAIL;
        }
    }
    for (unsigned i = 0; i < DB_BROWSE_TYPE_COUNT; ++i)
    {
        const db_browse_type_info_t* t = db_browse_type_info(i);
        // Types without a handler are not browsed: nothing could take their results.
        if ((b->types & (1u << i)) == 0 || t->resolved == nullptr)
            continue;
        char type[DB_ADHOC_BROWSE_TYPE_MAX + 1];
        // The subtype follows a comma, the DNS-SD form for browsing a subtype.
        if (b->subtype[0] != '\0' && !b->txt_vendor_filter)
            std::snprintf(type, sizeof type, "%s,%s", t->service_type, b->subtype);
        else
            aud_strlcpy(type, t->service_type, sizeof type);
        dt_dnssd_ref_t ref = b->shared;
        const dt_dnssd_error_t e = b->ops->browse(&ref, b->dnssd_flags, 0, type, "local", browseReply, b);
        if (e != DT_DNSSD_NOERROR || ref == nullptr)
        {
            dt_log_printf(logOf(b), AUD_LOG_ERROR, "Error starting %s (%s) browse (dnssd err=%d)\n",
                           t->display_name, type, e);
            // Any failure tears down everything started so far and returns to idle.
            closeReferences(b);
            b->state = DB_ADHOC_STATE_IDLE;
            return AUD_ERR_DNSSDFAIL;
        }
        b->type_refs[i] = ref;
        if (b->per_reference)
        {
            b->type_sockets[i] = b->ops->ref_sock_fd(ref);
            if (watch(b, b->type_sockets[i]) != AUD_SUCCESS)
            {
                closeReferences(b);
                b->state = DB_ADHOC_STATE_IDLE;
                return AUD_ERR_DNSSDFAIL;
            }
        }
        else
        {
            b->type_sockets[i] = b->shared_socket;
        }
        dt_log_printf(logOf(b), AUD_LOG_DEBUG, "%s: Started browsing for type %s (%s) using socket %d\n", FN,
                       t->display_name, type, b->type_sockets[i]);
    }
    b->state = DB_ADHOC_STATE_BROWSING;
    return AUD_SUCCESS;
}

void db_adhoc_browse_stop(db_adhoc_browse_t* b, int report)
{
    if (b == nullptr)
        return;
    // References exist only while browsing; in the start-delay state only the startup timer needs
    // cancelling.
    if (b->state == DB_ADHOC_STATE_BROWSING)
        closeReferences(b);
    aud_timer_cancel(b->process_timer);
    aud_timer_cancel(b->startup_timer);
    db_browse_tree_clear(b->tree, report);
    b->state = DB_ADHOC_STATE_IDLE;
}

aud_error_t db_adhoc_browse_process_fdset(db_adhoc_browse_t* b, const fd_set* set, int)
{
    if (b == nullptr || set == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    if (b->state != DB_ADHOC_STATE_BROWSING)
        return AUD_SUCCESS;
    // now is read once per pass; resolve deadlines and the time-outs below are measured against
    // it.
    aud_time_now(&b->now);
    b->last_error = AUD_SUCCESS;
    b->tree_changed = 0;
    // Processing works on a copy of the caller's set and clears bits as sockets are handled.
    fd_set work = *set;
    if (!b->per_reference)
    {
        if (b->shared_socket < 0)
        {
            dt_log_printf(logOf(b), AUD_LOG_ERROR, "%s: shared DNS-SD socket is invalid", FN);
            return AUD_ERR_DNSSDFAIL;
        }
        if (inPending(b, &work, b->shared_socket))
        {
            dt_log_printf(logOf(b), AUD_LOG_DEBUG, "%s: processing shared socket %d\n", FN, b->shared_socket);
            // In shared mode one result call serves every browse and resolve on the connection.
            const dt_dnssd_error_t e = b->ops->process_result(b->shared);
            dt_log_printf(logOf(b), AUD_LOG_DEBUG, "%s: processed shared socket %d with err %d\n", FN,
                           b->shared_socket, e);
            if (e != DT_DNSSD_NOERROR)
            {
                // Left watched, the readable socket would spin every later pump.
                db_adhoc_browse_stop(b, 0);
                return AUD_ERR_DNSSDFAIL;
            }
        }
    }
    else
    {
        for (unsigned i = 0; i < DB_BROWSE_TYPE_COUNT; ++i)
        {
            const int fd = b->type_sockets[i];
            if (b->type_refs[i] == nullptr || !inPending(b, &work, fd))
                continue;
            // The bit is cleared so the resolve loop below cannot pick the same descriptor again.
            FD_CLR(fd, &work);
            if (dt_dnssd_socket_readable(fd) != 1)
                continue;
            const dt_dnssd_error_t e = dt_dnssd_process_result(fd, b->type_refs[i]);
            // A handler may have stopped the browse during the call, which is handled like an
            // error.
            if (e != DT_DNSSD_NOERROR || b->state != DB_ADHOC_STATE_BROWSING)
            {
                db_adhoc_browse_stop(b, 0);
                return AUD_ERR_DNSSDFAIL;
            }
        }
        // Handlers may release any resolve: look the list up again after each.
        for (;;)
        {
            db_resolve_t* next = nullptr;
            // Finds the first active, watched resolve whose socket is still marked in the working
            // set.
            for (aud_list_node_t* n = b->active.first; n != nullptr && next == nullptr; n = n->next)
            {
                auto* r = static_cast<db_resolve_t*>(n->owner);
                if (r->watched && inPending(b, &work, r->socket))
                    next = r;
            }
            if (next == nullptr)
                break;
            FD_CLR(next->socket, &work);
            if (dt_dnssd_socket_readable(next->socket) != 1)
                continue;
            // The handlers may release this record and reuse it for a new
            // resolve: act on an error only while it still holds this reference.
            const dt_dnssd_ref_t ref = next->ref;
            if (dt_dnssd_process_result(next->socket, ref) != DT_DNSSD_NOERROR && next->active && next->ref == ref)
            {
                dt_log_printf(logOf(b), AUD_LOG_ERROR, "%s: Error resolving '%s' using socket %d\n", FN,
                               next->name, next->socket);
                b->last_error = AUD_ERR_DNSSDFAIL;
                releaseResolve(next);
            }
        }
    }
    // Time-outs.
    aud_list_node_t* n = b->active.first;
    while (n != nullptr)
    {
        aud_list_node_t* following = n->next;
        auto* r = static_cast<db_resolve_t*>(n->owner);
        // A deadline strictly before now has expired. Network, type and name are copied because
        // releasing clears them, and reconfirm then asks DNS-SD to recheck the instance's PTR
        // record.
        if (aud_time_compare(&r->deadline, &b->now) < 0)
        {
            const db_browse_type_info_t* t = db_browse_type_info(r->type_index);
            char full[DT_DNSSD_MAX_DOMAIN_NAME] = {};
            if (b->ops->construct_full_name(full, r->name, t->service_type, "local") != 0)
                full[0] = '\0';
            dt_log_printf(logOf(b), AUD_LOG_DEBUG, "%s: Resolve %s/%s (%s) timed out, removing and reconfirming\n",
                           FN, t->display_name, r->name, full);
            const uint32_t net = r->network;
            const uint32_t type = r->type_index;
            char name[DB_RESOLVE_NAME_SIZE];
            aud_strlcpy(name, r->name, sizeof name);
            releaseResolve(r);
            reconfirm(b, net, type, name);
        }
        n = following;
    }
    // Slots freed by errors and time-outs are refilled and spare records freed; the process timer
    // is rearmed for the head's deadline, or left off when nothing is active.
    startPending(b);
    freeList(&b->free_resolves);
    aud_timer_cancel(b->process_timer);
    if (b->active.first != nullptr)
    {
        const auto* oldest = static_cast<const db_resolve_t*>(b->active.first->owner);
        const aud_time_t zero { 0, 0 };
        aud_timer_schedule(b->process_timer, &oldest->deadline, &zero);
    }
    return AUD_SUCCESS;
}

void db_adhoc_browse_media_device_resolved(db_resolve_t* r, const char* target, uint16_t port, uint16_t txt_length,
                                           const unsigned char* txt)
{
    db_adhoc_browse_t* b = r->owner;
    dt_log_printf(logOf(b), AUD_LOG_DEBUG, "%s: Resolved media device \"%s port %u\"\n", FN, r->name, port);
    // Port zero is refused unless accept_port_zero is set; resolveReply releases the resolve
    // either way.
    if (port == 0 && !b->accept_port_zero)
    {
        dt_log_printf(logOf(b), AUD_LOG_WARNING, "%s: Warning: NOT adding media device %s with target port of zero\n",
                       FN, r->name);
        return;
    }
    if (b->txt_vendor_filter)
    {
        // Media records carry no vendor: file the device once its control
        // record has shown it to be the vendor's.
        bool known = false;
        // A device counts as the vendor's once the tree holds a device of this name that has been
        // seen as a control device. Otherwise its announcement is marked, and the control-device
        // handler resolves it again later.
        for (uint32_t i = 0; i < db_browse_tree_get_count(b->tree) && !known; ++i)
        {
            const db_browse_device_t* d = db_browse_tree_get_device(b->tree, i);
            known = strcasecmp(d->name, r->name) == 0 && (d->types_seen & DB_BROWSE_TYPE_CONMON_DEVICE) != 0;
        }
        if (!known)
        {
            if (Announcement* a = findAnnouncement(b, r->network, r->type_index, r->name))
                a->awaiting_vendor = 1;
            return;
        }
    }
    media_device_txt_t values;
    if (parse_media_device_txt_record(&values, txt, txt_length) != AUD_SUCCESS)
    {
        dt_log_printf(logOf(b), AUD_LOG_ERROR, "%s: Error parsing txt_record for media device \"%s\"\n", FN, r->name);
        // An unparsable TXT record still adds the device, with every value zeroed.
        std::memset(&values, 0, sizeof values);
    }
    const aud_error_t e =
        db_browse_tree_update_media_device(b->tree, r->network, r->name, target, port, &values, &b->tree_changed);
    if (e != AUD_SUCCESS)
    {
        dt_log_printf(logOf(b), AUD_LOG_ERROR, "%s: Error adding media device \"%s\" to tree\n", FN, r->name);
        b->last_error = e;
    }
}

void db_adhoc_browse_conmon_device_resolved(db_resolve_t* r, const char* target, uint16_t port, uint16_t txt_length,
                                            const unsigned char* txt)
{
    db_adhoc_browse_t* b = r->owner;
    if (port == 0 && !b->accept_port_zero)
    {
        dt_log_printf(logOf(b), AUD_LOG_WARNING,
                       "%s: Warning: NOT adding conmon device %s with target port of zero\n", FN, r->name);
        return;
    }
    conmon_device_txt_t values;
    if (parse_conmon_device_txt_record(&values, txt, txt_length) != AUD_SUCCESS)
    {
        // An unparsable TXT record adds nothing and releases the resolve here; resolveReply then
        // sees it inactive and does not release it twice.
        releaseResolve(r);
        return;
    }
    // A record of another vendor is dropped without touching the tree.
    if (b->txt_vendor_filter && !ofFilteredVendor(b, values, target))
        return;
    dt_log_printf(logOf(b), AUD_LOG_DEBUG, "%s: Adding conmon device \"%s\" (target_name='%s')\n", FN, r->name,
                   target);
    const uint32_t net = r->network;
    char name[DB_RESOLVE_NAME_SIZE];
    // Network and name are copied before the tree update; the loop below matches announcements
    // against these copies.
    aud_strlcpy(name, r->name, sizeof name);
    const aud_error_t e =
        db_browse_tree_update_conmon_device(b->tree, net, name, target, port, &values, &b->tree_changed);
    if (e != AUD_SUCCESS)
    {
        dt_log_printf(logOf(b), AUD_LOG_ERROR, "%s: Error adding conmon device \"%s\" to tree\n", FN, name);
        b->last_error = e;
        return;
    }
    // Media records of this name that waited for the vendor are resolved again.
    for (aud_list_node_t* n = b->announcements.first; n != nullptr; n = n->next)
    {
        auto* a = static_cast<Announcement*>(n->owner);
        // Only announcements still present (count above zero) on the same network are resolved
        // again. acquireResolve adds to the resolve queue, not to this list, so the walk is
        // unaffected.
        if (a->awaiting_vendor && a->count > 0 && a->network == net && strcasecmp(a->name, name) == 0)
        {
            a->awaiting_vendor = 0;
            acquireResolve(b, a->network, a->type_index, a->name);
        }
    }
}

void db_adhoc_browse_media_device_lost(db_adhoc_browse_t* b, uint32_t network, const char* name)
{
    // The tree records in tree_changed whether the removal changed anything.
    db_browse_tree_remove_media_device(b->tree, network, name, &b->tree_changed);
}

void db_adhoc_browse_conmon_device_lost(db_adhoc_browse_t* b, uint32_t network, const char* name)
{
    // Control-device removals are logged, unlike media-device removals, before the tree drops the
    // entry.
    dt_log_printf(logOf(b), AUD_LOG_DEBUG, "%s: Removing conmon device \"%s\" from network %u\n", FN, name, network);
    db_browse_tree_remove_conmon_device(b->tree, network, name, &b->tree_changed);
}
