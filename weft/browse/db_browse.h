#pragma once

// The browse object: finds Weft devices in the ad hoc domain through the
// ad-hoc DNS-SD browse (db_adhoc_browse.h) and keeps them in a network
// tree of device nodes, one per DNS-SD instance name, reporting every
// addition, change and removal to one changed callback.
//
// The changed callback must not stop or delete its browse: both are
// refused with INVALIDSTATE while the callback runs.

#include "weft/aud_env.h"
#include "weft/aud_error.h"
#include "weft/aud_id.h"
#include "weft/browse/dt_txt.h"
#include "weft/wapi_core.h"

#include <cstdint>

typedef uint32_t db_browse_types_t;

#define DB_BROWSE_TYPE_MEDIA_DEVICE 0x01u
#define DB_BROWSE_TYPE_MEDIA_CHANNEL 0x02u
#define DB_BROWSE_TYPE_CONMON_DEVICE 0x04u
#define DB_BROWSE_TYPE_SAFE_MODE 0x08u
#define DB_BROWSE_TYPE_UPGRADE_MODE 0x10u
#define DB_BROWSE_TYPE_VIA_DEVICE 0x20u
#define DB_BROWSE_TYPES_DNSSD 0x3Fu
// Discovery kinds outside DNS-SD; each costs one socket of the budget.
#define DB_BROWSE_TYPES_RESERVED 0xC0u
#define DB_BROWSE_TYPE_COUNT 6

#define DB_BROWSE_NETWORKS_MAX 2
#define DB_BROWSE_NAME_SIZE 32
#define DB_BROWSE_ROUTER_INFO_SIZE 64

// Change values.
#define DB_BROWSE_CHANGE_ADDED 0
#define DB_BROWSE_CHANGE_CHANGED 1
#define DB_BROWSE_CHANGE_REMOVED 2
#define DB_BROWSE_CHANGE_UNCHANGED 3

#define DB_BROWSE_CHANGE_KIND_DEVICE 0u

typedef struct db_browse_config
{
    uint32_t network_count;
    uint32_t interface_indexes[DB_BROWSE_NETWORKS_MAX];
    uint32_t network_mask;
    uint32_t accept_loopback;
    int64_t resolve_timeout_sec;
    uint32_t resolve_timeout_usec;
} db_browse_config_t;

typedef struct db_browse db_browse_t;
typedef struct db_browse_tree db_browse_tree_t;
struct db_adhoc_browse;
struct db_resolve;

typedef struct db_browse_device
{
    db_browse_tree_t* tree;
    uint32_t types_seen;
    uint32_t types_seen_per_network[DB_BROWSE_NETWORKS_MAX];
    uint32_t types_seen_loopback;
    uint32_t change_type;
    char name[DB_BROWSE_NAME_SIZE];
    char target_name[DB_BROWSE_NAME_SIZE];
    struct
    {
        uint16_t port;
        aud_instance_id_t instance_id;
        aud_id64_t vendor_id;
        uint8_t vba[4];
        aud_id64_t manufacturer_id;
        aud_id64_t model_id;
        uint32_t channels;
    } conmon;
    struct
    {
        uint16_t port;
        txt_version_t arcp_version;
        txt_version_t arcp_min_version;
        txt_version_t router_version;
        char router_info[DB_BROWSE_ROUTER_INFO_SIZE];
        aud_id64_t manufacturer_id;
        aud_id64_t model_id;
    } media;
} db_browse_device_t;

typedef struct db_browse_change
{
    uint32_t kind;
    db_browse_device_t* device;
} db_browse_change_t;

typedef void (*db_browse_changed_fn)(db_browse_t* browse, const db_browse_change_t* change, int change_value);

struct db_browse_tree
{
    db_browse_t* owner;
    const db_browse_config_t* config;
    uint32_t types;
    db_browse_changed_fn changed;
    uint32_t count;
    uint32_t capacity;
    db_browse_device_t** devices;
    // Depth of changed callbacks running: the owner refuses stop and delete.
    uint32_t in_callback;
};

// One entry of the type table.
typedef void (*db_type_resolved_fn)(struct db_resolve* resolve, const char* target, uint16_t port,
                                    uint16_t txt_length, const unsigned char* txt);
typedef void (*db_type_removed_fn)(struct db_adhoc_browse* browse, uint32_t network, const char* name);

typedef struct db_browse_type_info
{
    const char* display_name;
    uint32_t protocol_tcp;
    const char* service_name;
    const char* service_type;
    db_type_resolved_fn resolved;
    db_type_removed_fn removed;
    uint32_t name_bound;
} db_browse_type_info_t;

// The table, in bit order (index = bit number).
const db_browse_type_info_t* db_browse_type_info(unsigned index);
// Count of the DNS-SD type bits (0x01 to 0x20).
uint32_t db_browse_types_dnssd_count(db_browse_types_t types);

struct db_browse
{
    aud_env_t* env;
    uint32_t started;
    wapi_domain_id_t domain_id;
    uint32_t domain_flags;
    uint32_t domain_capabilities;
    struct ddp_device_lookup_client* device_lookup;
    struct ddp_sdp_lookup_client* sdp_lookup;
    wapi_core_component* component;
    db_browse_config_t config;
    uint32_t config_set;
    uint32_t types;
    db_browse_tree_t tree;
    uint32_t dnssd_type_count;
    uint32_t max_sockets;
    uint32_t accept_port_zero;
    uint32_t vendor_filter;
    aud_id64_t vendor_id;
    struct db_adhoc_browse* adhoc;
    void* context;
};

// Browse object.
void db_browse_config_init(db_browse_config_t* config);
aud_error_t db_browse_new(aud_env_t* env, db_browse_types_t types, db_browse_t** out);
void db_browse_delete(db_browse_t* browse);
void db_browse_set_context(db_browse_t* browse, void* context);
void* db_browse_get_context(const db_browse_t* browse);
void db_browse_set_changed_callback(db_browse_t* browse, db_browse_changed_fn fn);
aud_error_t db_browse_set_vendor_id_filter(db_browse_t* browse, const aud_id64_t* id_or_null);
aud_error_t db_browse_set_max_sockets(db_browse_t* browse, uint32_t count);
aud_error_t db_browse_start_config(db_browse_t* browse, const db_browse_config_t* config);
aud_error_t db_browse_start(db_browse_t* browse);
aud_error_t db_browse_stop(db_browse_t* browse);
aud_error_t db_browse_configure_domain(db_browse_t* browse, const wapi_domain_id_t* id, uint32_t flags,
                                       uint32_t capabilities);
aud_env_t* db_browse_get_env(const db_browse_t* browse);
wapi_domain_id_t db_browse_get_domain_id(const db_browse_t* browse);
uint32_t db_browse_get_domain_state(const db_browse_t* browse);

// Device node accessors.
const char* db_browse_device_get_name(const db_browse_device_t* device);
const char* db_browse_device_get_target_name(const db_browse_device_t* device);
const aud_instance_id_t* db_browse_device_get_instance_id(const db_browse_device_t* device);
const aud_id64_t* db_browse_device_get_vendor_id(const db_browse_device_t* device);

// Tree: on the heap, or in a record of the caller's (init and fini).
aud_error_t db_browse_tree_new(db_browse_t* owner, const db_browse_config_t* config, uint32_t types,
                               db_browse_tree_t** out);
// Frees the nodes without reports, then the tree; null is ignored.
void db_browse_tree_delete(db_browse_tree_t* tree);
aud_error_t db_browse_tree_init(db_browse_tree_t* tree, db_browse_t* owner, const db_browse_config_t* config,
                                uint32_t types);
void db_browse_tree_fini(db_browse_tree_t* tree);
void db_browse_tree_set_owner(db_browse_tree_t* tree, db_browse_t* owner);
void db_browse_tree_set_changed_callback(db_browse_tree_t* tree, db_browse_changed_fn fn);
aud_error_t db_browse_tree_update_media_device(db_browse_tree_t* tree, uint32_t network, const char* name,
                                               const char* target, uint16_t port, const media_device_txt_t* values,
                                               uint32_t* changed);
aud_error_t db_browse_tree_update_conmon_device(db_browse_tree_t* tree, uint32_t network, const char* name,
                                                const char* target, uint16_t port,
                                                const conmon_device_txt_t* values, uint32_t* changed);
// Names match ignoring case, as on insertion.
void db_browse_tree_remove_media_device(db_browse_tree_t* tree, uint32_t network, const char* name,
                                        uint32_t* changed);
void db_browse_tree_remove_conmon_device(db_browse_tree_t* tree, uint32_t network, const char* name,
                                         uint32_t* changed);
void db_browse_tree_clear(db_browse_tree_t* tree, int report);
// Index order (sorted by name), for tests and diagnostics.
uint32_t db_browse_tree_get_count(const db_browse_tree_t* tree);
db_browse_device_t* db_browse_tree_get_device(const db_browse_tree_t* tree, uint32_t index);
