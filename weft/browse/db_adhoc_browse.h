#pragma once

// The ad-hoc DNS-SD browse: browses the service types of a browse's types
// mask in the "local" domain, resolves each advertised instance with a
// bounded number of resolves in flight and a time-out each, parses its TXT
// record and hands the result to the network tree.
//
// Two modes, chosen at start from the DNS-SD seam's capabilities: over one
// shared connection (every reference served on its socket), or one socket
// and watch per reference with flags 0. Without plain subtypes the vendor
// filter is applied to the control devices' TXT instead of a subtype browse
// (a "vid" of that vendor, or no vendor id and a host whose name begins with
// the vendor's module prefix), and a media device is filed only once its
// name is known as a control device of that vendor.

#include "weft/aud_env.h"
#include "weft/aud_error.h"
#include "weft/aud_event_loop.h"
#include "weft/aud_interface.h"
#include "weft/aud_list.h"
#include "weft/aud_time.h"
#include "weft/browse/db_browse.h"
#include "weft/dnssd/dt_dnssd.h"

#include <sys/select.h>

#define DB_ADHOC_STATE_IDLE 0u
#define DB_ADHOC_STATE_START_DELAY 1u
#define DB_ADHOC_STATE_BROWSING 2u

#define DB_ADHOC_DEFAULT_MAX_RESOLVES 16u
#define DB_RESOLVE_NAME_SIZE 64
#define DB_RESOLVE_TYPE_NONE 6u
#define DB_ADHOC_SUBTYPE_SIZE 18
// The host names of the vendor's Weft modules begin with the vendor's id
// text and this ("Tarn-DNT" for the maker's): how such a module that
// announces no "vid" is known.
#define DB_ADHOC_MODULE_HOST_SUFFIX "-DNT"
#define DB_ADHOC_HOST_PREFIX_SIZE (DB_ADHOC_SUBTYPE_SIZE + 4)
#define DB_ADHOC_BROWSE_TYPE_MAX 49

typedef struct db_adhoc_browse db_adhoc_browse_t;

typedef struct db_resolve
{
    db_adhoc_browse_t* owner;
    uint32_t active;
    uint32_t network;
    uint32_t type_index;
    char name[DB_RESOLVE_NAME_SIZE];
    dt_dnssd_ref_t ref;
    int socket;
    aud_list_node_t node;
    aud_time_t deadline;
    // Per-reference mode: the socket's watch is ours to remove.
    uint32_t watched;
} db_resolve_t;

struct db_adhoc_browse
{
    aud_env_t* env;
    aud_event_loop_t* loop;
    aud_interface_t loopback;
    db_browse_config_t config;
    uint32_t state;
    uint32_t types;
    db_browse_tree_t* tree;
    char subtype[DB_ADHOC_SUBTYPE_SIZE];
    uint32_t dnssd_flags;
    dt_dnssd_ref_t shared;
    int shared_socket;
    dt_dnssd_ref_t type_refs[DB_BROWSE_TYPE_COUNT];
    int type_sockets[DB_BROWSE_TYPE_COUNT];
    aud_timer_t* process_timer;
    aud_timer_t* startup_timer;
    aud_deferred_handle_t deferred;
    int pending_nfds;
    fd_set pending;
    uint32_t dnssd_type_count;
    uint32_t max_resolves;
    aud_list_t active;
    aud_list_t pending_resolves;
    aud_list_t free_resolves;
    uint32_t accept_port_zero;
    db_browse_t* owner;
    aud_time_t now;
    aud_error_t last_error;
    uint32_t tree_changed;
    // Mode of the running browse.
    const dt_dnssd_ops_t* ops;
    uint32_t per_reference;
    uint32_t txt_vendor_filter;
    aud_id64_t vendor_id;
    uint32_t has_vendor;
    char vendor_host_prefix[DB_ADHOC_HOST_PREFIX_SIZE];
    // Announcements counted per (network, type, name).
    aud_list_t announcements;
};

aud_error_t db_adhoc_browse_new(aud_env_t* env, db_browse_types_t types, db_browse_tree_t* tree,
                                db_adhoc_browse_t** out);
void db_adhoc_browse_delete(db_adhoc_browse_t* browse);
aud_error_t db_adhoc_browse_set_vendor_id_filter(db_adhoc_browse_t* browse, const aud_id64_t* id_or_null);
aud_error_t db_adhoc_browse_set_max_sockets(db_adhoc_browse_t* browse, uint32_t count);
void db_adhoc_browse_set_owner(db_adhoc_browse_t* browse, db_browse_t* owner);
db_browse_t* db_adhoc_browse_get_owner(const db_adhoc_browse_t* browse);
void db_adhoc_browse_set_accept_port_zero(db_adhoc_browse_t* browse, uint32_t accept);
aud_error_t db_adhoc_browse_start_config(db_adhoc_browse_t* browse, const db_browse_config_t* config,
                                         unsigned delay_seconds);
aud_error_t db_adhoc_browse_start_continue(db_adhoc_browse_t* browse);
void db_adhoc_browse_stop(db_adhoc_browse_t* browse, int report);
aud_error_t db_adhoc_browse_process_fdset(db_adhoc_browse_t* browse, const fd_set* set, int nfds);
// The concurrent-resolve maximum and the browse type text of a type
// index ("<type>" or "<type>,<subtype>"), for tests and diagnostics.
uint32_t db_adhoc_browse_get_max_resolves(const db_adhoc_browse_t* browse);

void db_adhoc_browse_media_device_resolved(db_resolve_t* resolve, const char* target, uint16_t port,
                                           uint16_t txt_length, const unsigned char* txt);
void db_adhoc_browse_media_device_lost(db_adhoc_browse_t* browse, uint32_t network, const char* name);
void db_adhoc_browse_conmon_device_resolved(db_resolve_t* resolve, const char* target, uint16_t port,
                                            uint16_t txt_length, const unsigned char* txt);
void db_adhoc_browse_conmon_device_lost(db_adhoc_browse_t* browse, uint32_t network, const char* name);

// DNSServiceProcessResult on the reference; the socket is not used.
dt_dnssd_error_t dt_dnssd_process_result(int socket, dt_dnssd_ref_t ref);
// 1 when the socket is readable now (a zero time-out poll), 0 when not,
// -1 on a poll error.
int dt_dnssd_socket_readable(int socket);
