/*
 * Declares the device-set and device API used to open a routing device and read back its
 * addresses. A set must exist first, since opening a device takes the set and a config. Each
 * dr_device embeds one address table whose slots each point back to the table, and the table
 * points to the device, so per-slot DNS-SD work can reach the owning device. Watchers read state,
 * error code and action, and get changes through the changed callback with OR-ed change bits. The
 * set keeps open and closed devices on separate lists.
 */
#pragma once

// Routing devices: the library's handle on a Weft device's audio-routing
// control service, reached through a device set. In this system a device is
// opened only to learn its IPv4 addresses: it resolves the device's
// "_netaudio-arc._udp." DNS-SD service, queries the A record of its host
// unless the answer came on the loopback, and reports RESOLVED with the
// addresses flag. The routing protocol exchange is never started.

#include "weft/aud_env.h"
#include "weft/aud_error.h"
#include "weft/aud_event_loop.h"
#include "weft/aud_interface.h"
#include "weft/aud_list.h"
#include "weft/aud_sockaddr.h"
#include "weft/browse/dt_txt.h"
#include "weft/dnssd/dt_dnssd.h"
#include "weft/wapi_core.h"

#include <cstdint>

struct wapi;

typedef struct dr_devices dr_devices_t;
typedef struct dr_device dr_device_t;

typedef int dr_device_state_t;
#define DR_DEVICE_STATE_CLOSED 0
#define DR_DEVICE_STATE_ERROR 1
#define DR_DEVICE_STATE_RESOLVING 2
#define DR_DEVICE_STATE_RESOLVED 3
#define DR_DEVICE_STATE_QUERYING 4
#define DR_DEVICE_STATE_ACTIVE 5

// Internal states.
#define DR_STATE_CLOSED 0u
#define DR_STATE_ERROR 1u
#define DR_STATE_RESOLVING 2u
#define DR_STATE_RESOLVED 3u
#define DR_STATE_QUERYING 4u
// QUERYING2 has no public counterpart, so from here the internal values sit one above the public
// ones: internal ACTIVE is 6 while public ACTIVE is 5, and the two sets cannot be compared or cast
// directly.
#define DR_STATE_QUERYING2 5u
#define DR_STATE_ACTIVE 6u

// Single bits starting at 0x100, so several changes fit in one flags word; a state change together
// with new addresses is 0x100 | 0x800 = 0x900.
#define DR_DEVICE_CHANGE_FLAG_STATE 0x100u
#define DR_DEVICE_CHANGE_FLAG_COMPONENT 0x200u
#define DR_DEVICE_CHANGE_FLAG_STATUS 0x400u
#define DR_DEVICE_CHANGE_FLAG_ADDRESSES 0x800u

// Codes are grouped by range: 0x10x for handles, 0x14x for capabilities and 0x15x for labels.
typedef uint32_t dr_error_t;
#define DR_ERR_INVALID_HANDLE 0x100u
#define DR_ERR_NO_MORE_HANDLES 0x101u
#define DR_ERR_CAPABILITIES_CHANGED 0x140u
#define DR_ERR_LABEL_CANONICAL 0x150u
#define DR_ERR_LABEL_OTHER_CANONICAL 0x151u
#define DR_ERR_LABEL_EXISTS 0x152u
#define DR_ERR_LABEL_MISSING 0x153u

// Bounds both the config's interface requests and the address table's slots.
#define DR_DEVICE_MAX_ADDRESSES 2
#define DR_DEVICE_DEFAULT_PORT 4440
#define DR_DEVICE_HOST_SIZE 1009
#define DR_DEVICE_ACTION_SIZE 128
#define DR_ERROR_MESSAGE_SIZE 513
#define DR_REQUEST_SLOTS 16
#define DR_ARCP_VERSION_DEFAULT 0x2809u

// Separate bits for dr_device_config_t::flags, so both can be set at once (value 3).
#define DR_DEVICE_CONFIG_FLAG_ADDRESSES 1u
#define DR_DEVICE_CONFIG_FLAG_INTERFACES 2u

// Bits for dr_address_slot_t::flags; a slot can hold several at once, for example KNOWN | QUERYING
// = 5.
#define DR_SLOT_KNOWN 1u
#define DR_SLOT_RESOLVING 2u
#define DR_SLOT_QUERYING 4u

typedef void (*dr_device_changed_fn)(dr_device_t* device, int kind, uint32_t flags);

typedef struct dr_device_config
{
    const char* name;
    uint32_t count;
    uint32_t flags;
    aud_interface_request_t interfaces[DR_DEVICE_MAX_ADDRESSES];
    struct
    {
        uint32_t address;
        uint16_t port;
        uint16_t spare;
    } addresses[3];
} dr_device_config_t;

typedef struct dr_device_address
{
    uint32_t ip;
    uint16_t port;
    uint16_t spare;
} dr_device_address_t;

typedef struct dr_address_table dr_address_table_t;

// Per-interface resolution state; the table pointer leads back to the device through
// dr_address_table::device.
typedef struct dr_address_slot
{
    dr_address_table_t* table;
    uint32_t flags;
    uint32_t interface_index;
    dt_dnssd_ref_t ref;
    int socket;
    uint32_t watched;
    char host[DR_DEVICE_HOST_SIZE];
    uint32_t port_pending;
    uint16_t port;
    aud_sockaddr_t address;
} dr_address_slot_t;

// Embedded by value in dr_device; it holds at most DR_DEVICE_MAX_ADDRESSES slots whatever count
// says.
struct dr_address_table
{
    dr_device_t* device;
    uint32_t count;
    dr_address_slot_t slots[DR_DEVICE_MAX_ADDRESSES];
    aud_error_t error;
};

// The single list node means a device sits on at most one of the set's two lists at a time.
struct dr_device
{
    dr_devices_t* set;
    aud_env_t* env;
    aud_list_node_t node;
    void* context;
    dr_address_table_t table;
    aud_deferred_handle_t completion;
    // Typed uint32_t, like the internal DR_STATE_ values and dr_device_set_state's argument, not
    // dr_device_state_t.
    uint32_t state;
    uint32_t safe_mode;
    txt_version_t router_version;
    uint16_t arcp_version;
    char name[40];
    uint32_t collecting;
    // The changed callback's flags argument takes the DR_DEVICE_CHANGE_FLAG_ bits, so this field
    // holds those bits too.
    uint32_t pending_flags;
    uint32_t error_code;
    char error_action[DR_DEVICE_ACTION_SIZE];
    dr_device_changed_fn changed;
};

struct dr_devices
{
    aud_env_t* env;
    aud_event_loop_t* loop;
    wapi_core_component* component;
    struct ddp_device_lookup_client* device_lookup;
    aud_interface_t loopback;
    uint32_t loopback_found;
    void* context;
    int arcp_socket;
    int unix_socket;
    // Fixed capacity of DR_REQUEST_SLOTS entries; the array never grows.
    void* requests[DR_REQUEST_SLOTS];
    // A device's list node links it into one of these two lists.
    aud_list_t open_devices;
    aud_list_t closed_devices;
    aud_deferred_handle_t release;
    const dt_dnssd_ops_t* ops;
};

// Set.
aud_error_t dr_devices_new_wapi(struct wapi* wapi, dr_devices_t** out);
// On any env with an event loop; core may be null (the ad hoc domain).
aud_error_t dr_devices_new_common(aud_env_t* env, wapi_core_t* core, dr_devices_t** out);
aud_error_t dr_devices_delete(dr_devices_t* set);
void dr_devices_set_context(dr_devices_t* set, void* context);
void* dr_devices_get_context(const dr_devices_t* set);

// Configuration.
dr_device_config_t* dr_device_config_new(const char* name);
void dr_device_config_delete(dr_device_config_t* config);

// Device.
aud_error_t dr_device_open_with_config(dr_devices_t* set, dr_device_config_t* config, dr_device_t** out);
void dr_device_close(dr_device_t* device);
void dr_device_set_context(dr_device_t* device, void* context);
void* dr_device_get_context(const dr_device_t* device);
void dr_device_set_changed_callback(dr_device_t* device, dr_device_changed_fn callback);
dr_device_state_t dr_device_get_state(const dr_device_t* device);
const char* dr_device_state_to_string(dr_device_state_t state);
uint32_t dr_device_get_error_code(const dr_device_t* device);
const char* dr_device_get_error_action(const dr_device_t* device);
int dr_device_is_safe_mode(const dr_device_t* device);
aud_error_t dr_device_get_addresses(const dr_device_t* device, unsigned* count, dr_device_address_t* entries);
// Writes into the caller's buffer and returns a char pointer rather than allocating.
char* dr_error_message(uint32_t code, char* buffer);

// Internal, open for tests.
void dr_device_set_state(dr_device_t* device, uint32_t state, uint32_t error_code, const char* action);
// The length is 16-bit, so at most 65535 bytes of TXT data can be passed in one call.
aud_error_t dr_device_extract_arcp_info(dr_device_t* device, const void* txt, uint16_t length);
