#pragma once

// The ConMon (control and monitoring) client. It works in the ad hoc
// domain through the ConMon server on the same host: one datagram socket
// connected to the server (the local link), requests matched to responses
// by sequence number in ten request slots, events delivered to callbacks.
//
// Single-threaded: every operation and callback runs on the thread that
// pumps the env's event loop. Callbacks may send requests but must never
// delete the client that calls them.

#include "weft/aud_env.h"
#include "weft/aud_interface.h"
#include "weft/aud_sockaddr.h"
#include "weft/conmon/conmon_ipc.h"
#include "weft/wapi.h"
#include "weft/wapi_core.h"

#include <cstddef>
#include <cstdint>

typedef struct conmon_client conmon_client;
typedef struct conmon_client_local conmon_client_local_t;
typedef struct conmon_client_adhoc conmon_client_adhoc_t;
typedef struct conmon_client_request conmon_client_request_t;
// A request id is the address of the request's slot (or connect record).
typedef conmon_client_request_t* conmon_client_request_id_t;

#define CONMON_CLIENT_NAME_SIZE 32u
#define CONMON_CLIENT_REQUEST_SLOTS 10u
#define CONMON_CLIENT_REMOTE_TABLE_SIZE 96u
#define CONMON_DEFAULT_SERVER_PORT 8900u
#define CONMON_DEFAULT_IPC_VERSION 0x1503u
#define CONMON_DEFAULT_CHANNEL_MASK 0x15Du

typedef enum conmon_channel_type
{
    CONMON_CHANNEL_TYPE_CONTROL = 0,
    CONMON_CHANNEL_TYPE_METERING = 1,
    CONMON_CHANNEL_TYPE_STATUS = 2,
    CONMON_CHANNEL_TYPE_BROADCAST = 3,
    CONMON_CHANNEL_TYPE_LOCAL = 4,
    CONMON_CHANNEL_TYPE_SERIAL = 5,
    CONMON_CHANNEL_TYPE_KEEPALIVE = 6,
    CONMON_CHANNEL_TYPE_VENDOR_BROADCAST = 7,
    CONMON_CHANNEL_TYPE_MONITORING = 8,
    CONMON_CHANNEL_TYPE_COUNT = 9
} conmon_channel_type_t;

// Selector: messages of the local device (0) or of other devices (1).
typedef enum conmon_channel_direction
{
    CONMON_CHANNEL_DIRECTION_LOCAL = 0,
    CONMON_CHANNEL_DIRECTION_REMOTE = 1
} conmon_channel_direction_t;

typedef enum conmon_client_local_state
{
    CONMON_CLIENT_LOCAL_NO_CONNECTION = 0,
    CONMON_CLIENT_LOCAL_CONNECTING = 1,
    CONMON_CLIENT_LOCAL_CONNECTED = 2,
    CONMON_CLIENT_LOCAL_RECONNECT_PENDING = 3
} conmon_client_local_state_t;

#define CONMON_CLIENT_EVENT_FLAG_DOMAIN_CHANGING 0x01u
#define CONMON_CLIENT_EVENT_FLAG_DOMAIN_CHANGED 0x02u
#define CONMON_CLIENT_EVENT_FLAG_DOMAIN_STATE 0x04u
#define CONMON_CLIENT_EVENT_FLAG_CONNECTION 0x08u
#define CONMON_CLIENT_EVENT_FLAG_LOCAL_READY 0x10u
#define CONMON_CLIENT_EVENT_FLAG_REMOTE_READY 0x20u
#define CONMON_CLIENT_EVENT_FLAG_MAX_BODY_SIZE 0x40u

// ConMon message head (24 bytes, big-endian) and body, read through the
// accessors below; both point into the client's receive area and are valid
// only during the callback.
typedef struct conmon_message_head
{
    uint8_t bytes[CONMON_MESSAGE_HEAD_SIZE];
} conmon_message_head_t;
typedef struct conmon_message_body conmon_message_body_t;

typedef struct conmon_client_event
{
    conmon_client* client;
    uint32_t flags;
} conmon_client_event_t;

typedef struct conmon_version
{
    uint8_t major;
    uint8_t minor;
    uint16_t patch;
} conmon_version_t;

typedef void (*conmon_client_response_fn)(conmon_client* client, conmon_client_request_id_t request_id,
                                          aud_error_t result);
typedef void (*conmon_client_event_fn)(const conmon_client_event_t* event);
typedef void (*conmon_client_fn)(conmon_client* client);
// One signature for every channel type, the control channel included.
typedef void (*conmon_client_message_fn)(conmon_client* client, conmon_channel_type_t channel_type,
                                         conmon_channel_direction_t selector, const conmon_message_head_t* head,
                                         const conmon_message_body_t* body);

typedef struct conmon_client_config
{
    char name[CONMON_CLIENT_NAME_SIZE];
    aud_sockaddr_t server_address;
    uint16_t ipc_version;
    uint32_t channel_mask;
    uint16_t metering_port;
    uint32_t vendor_broadcast_address;
    uint32_t channel_settings[3];
    uint32_t explicit_domain;
    wapi_domain_id_t domain_id;
} conmon_client_config_t;

// Remote-device entry flags.
#define CONMON_REMOTE_FLAG_TYPE 0x01u
#define CONMON_REMOTE_FLAG_NAME 0x02u
#define CONMON_REMOTE_FLAG_VALUE 0x04u
#define CONMON_REMOTE_FLAG_INSTANCE 0x08u
#define CONMON_REMOTE_FLAG_ADDRESSES 0x10u
#define CONMON_REMOTE_FLAG_STATUS 0x20u

typedef struct conmon_client_remote
{
    uint32_t flags;
    uint16_t channel_type;
    char name[CONMON_CLIENT_NAME_SIZE];
    uint16_t value;
    aud_instance_id_t instance_id;
    struct
    {
        uint16_t count;
        uint16_t valid;
        struct
        {
            uint32_t ipv4;
            uint16_t port;
        } pairs[2];
    } addresses;
    aud_sockaddr_t sockaddrs[2];
    uint16_t status;
    uint16_t byte_a;
    uint16_t byte_b;
} conmon_client_remote_t;

typedef struct conmon_client_remote_table
{
    unsigned capacity;
    conmon_client_remote_t* entries;
} conmon_client_remote_table_t;

// Configuration.
conmon_client_config_t* conmon_client_config_new(const char* name_or_null);
void conmon_client_config_delete(conmon_client_config_t* config);

// Life cycle.
aud_error_t conmon_client_new_wapi(wapi_t* wapi, const conmon_client_config_t* config, conmon_client** out);
// Disconnects (one disconnect datagram when a socket is open) and frees.
aud_error_t conmon_client_delete(conmon_client* client);

// Callbacks and context.
void conmon_client_set_event_callback(conmon_client* client, conmon_client_event_fn callback);
void conmon_client_set_context(conmon_client* client, void* context);
void* conmon_client_get_context(const conmon_client* client);
// Stored; the manual link never calls it.
void conmon_client_set_connection_state_callback(conmon_client* client, conmon_client_fn callback);
void conmon_client_set_interfaces_changed_callback(conmon_client* client, conmon_client_fn callback);
void conmon_client_set_name_changed_callback(conmon_client* client, conmon_client_fn callback);
conmon_client* conmon_client_event_get_client(const conmon_client_event_t* event);
uint32_t conmon_client_event_get_flags(const conmon_client_event_t* event);

// Operations.
aud_error_t conmon_client_connect(conmon_client* client, conmon_client_response_fn callback,
                                  conmon_client_request_id_t* out_id);
int conmon_client_is_local_ready(const conmon_client* client);
int conmon_client_is_remote_ready(const conmon_client* client);
aud_error_t conmon_client_send_control_message(conmon_client* client, conmon_client_response_fn callback,
                                               conmon_client_request_id_t* out_id, const char* device_name,
                                               uint16_t message_class, const aud_id64_t* vendor_id,
                                               const uint8_t* body, size_t body_size, uint32_t timeout_sec,
                                               uint32_t timeout_usec);
aud_error_t conmon_client_register_monitoring_messages(conmon_client* client, conmon_client_response_fn callback,
                                                       conmon_client_request_id_t* out_id, unsigned channel_type,
                                                       unsigned selector, conmon_client_message_fn message_callback);
aud_error_t conmon_client_subscribe_global(conmon_client* client, conmon_client_response_fn callback,
                                           conmon_client_request_id_t* out_id, unsigned channel_type);
const char* conmon_client_get_device_name_by_instance_id(const conmon_client* client, const aud_instance_id_t* id);
const char* conmon_client_local_state_name(int state);
const char* conmon_channel_type_name(unsigned channel_type);
const wapi_domain_id_t* conmon_client_get_domain_id(const conmon_client* client);
// The local instance id while the link is CONNECTED, else null.
const aud_instance_id_t* conmon_client_get_local_instance_id(const conmon_client* client);
const char* conmon_client_get_local_name(const conmon_client* client);
const char* conmon_client_get_local_text(const conmon_client* client);
uint16_t conmon_client_get_interface_count(const conmon_client* client);
const conmon_ipc_interface_t* conmon_client_get_interface(const conmon_client* client, unsigned index);
int conmon_client_is_subscribed_globally(const conmon_client* client, unsigned channel_type);

// Internal accessors (the link, the ad-hoc builder and tests).
aud_env_t* conmon_client_get_env(const conmon_client* client);
char* conmon_client_get_errbuf(conmon_client* client);
wapi_core_component* conmon_client_get_component(const conmon_client* client);
conmon_client_config_t* conmon_client_get_config(conmon_client* client);
uint8_t* conmon_client_get_send_area(conmon_client* client);
uint16_t conmon_client_get_server_flags(const conmon_client* client);
conmon_client_local_t* conmon_client_get_local(const conmon_client* client);
const conmon_client_remote_table_t* conmon_client_get_remote_table(const conmon_client* client, unsigned which);
unsigned conmon_client_requests_in_use(const conmon_client* client);

// Used by the local link.
aud_error_t conmon_client_pre_connect(conmon_client* client);
aud_error_t conmon_client_process_sockets_inner(conmon_client* client);
void conmon_client_set_ipc_connect_response_data(conmon_client* client, const conmon_ipc_connect_response_t* data);
void conmon_client_reset_connection_data(conmon_client* client);
void conmon_client_on_local_connection_changed(conmon_client* client);
// A free slot marked in use (NOBUFS when all are taken), and its release.
conmon_client_request_t* conmon_client_take_request_slot(conmon_client* client);
void conmon_client_release_request_slot(conmon_client* client, conmon_client_request_t* slot);

// The local link.
aud_error_t conmon_client_local_new(conmon_client* client, conmon_client_local_t** out);
void conmon_client_local_delete(conmon_client_local_t* link);
aud_error_t conmon_client_local_connect(conmon_client_local_t* link, conmon_client_response_fn callback);
aud_error_t conmon_client_local_disconnect(conmon_client_local_t* link);
int conmon_client_local_get_state(const conmon_client_local_t* link);
conmon_client_request_id_t conmon_client_local_get_connect_request(conmon_client_local_t* link);
int conmon_client_local_get_socket(const conmon_client_local_t* link);
uint16_t conmon_client_local_peek_seq(const conmon_client_local_t* link);
void conmon_client_local_set_next_seq(conmon_client_local_t* link, uint16_t seq);
// Sends the request built at message (its length in the header).
aud_error_t conmon_client_local_send_request(conmon_client_local_t* link, conmon_client_response_fn callback,
                                             conmon_client_request_id_t* out_id, uint8_t* message);
aud_error_t conmon_client_local_recv(conmon_client_local_t* link, uint8_t* buffer, size_t* size);
int conmon_client_local_on_socket_error(conmon_client_local_t* link, aud_error_t error);
int conmon_client_local_on_connect_response(conmon_client_local_t* link, const uint8_t* message, size_t length,
                                            conmon_client_request_t* matched);
void ccl_handle_socket_event(int reason, int fd, int set_index, void* context);

// Ad-hoc requests.
aud_error_t conmon_client_adhoc_new(conmon_client* client, conmon_client_local_t* link, conmon_client_adhoc_t** out);
void conmon_client_adhoc_delete(conmon_client_adhoc_t* adhoc);
aud_error_t conmon_client_adhoc_send_control_message(conmon_client_adhoc_t* adhoc, conmon_client_response_fn callback,
                                                     conmon_client_request_id_t* out_id, const char* target_name,
                                                     uint16_t message_class, const aud_id64_t* vendor_id,
                                                     const uint8_t* body, size_t body_size, uint32_t timeout_sec,
                                                     uint32_t timeout_usec);
aud_error_t conmon_client_adhoc_register_monitoring_messages(conmon_client_adhoc_t* adhoc,
                                                             conmon_client_response_fn callback,
                                                             conmon_client_request_id_t* out_id,
                                                             uint16_t channel_type, uint16_t selector, uint16_t port,
                                                             int enable);
aud_error_t conmon_client_adhoc_subscribe(conmon_client_adhoc_t* adhoc, conmon_client_response_fn callback,
                                          conmon_client_request_id_t* out_id, uint16_t channel_type,
                                          const char* device_name, uint16_t value, int enable);

// Remote-device tables.
conmon_client_remote_table_t* conmon_client_remote_table_new(unsigned capacity);
void conmon_client_remote_table_delete(conmon_client_remote_table_t* table);
unsigned conmon_client_remote_table_get_capacity(const conmon_client_remote_table_t* table);
conmon_client_remote_t* conmon_client_remote_table_get(const conmon_client_remote_table_t* table, unsigned index);
conmon_client_remote_t* conmon_client_remote_table_find(const conmon_client_remote_table_t* table,
                                                        uint16_t channel_type, const char* name, uint16_t value);
void conmon_client_remote_table_clear(conmon_client_remote_table_t* table);
aud_error_t conmon_client_remote_table_add(conmon_client_remote_table_t* table, conmon_client_remote_t** out);
int conmon_client_remote_set_instance_id(conmon_client_remote_t* entry, const aud_instance_id_t* id_or_null);
int conmon_client_remote_set_addresses(conmon_client_remote_t* entry, const conmon_ipc_subscription_entry_t* list_or_null);
int conmon_client_remote_set_status(conmon_client_remote_t* entry, uint16_t status);
int conmon_client_remote_set_byte_a(conmon_client_remote_t* entry, uint16_t value);
int conmon_client_remote_set_byte_b(conmon_client_remote_t* entry, uint16_t value);

// Message accessors. Bodies are read only within body_size bytes: a short
// body gives zeros or null.
uint16_t conmon_message_get_body_size(const conmon_message_head_t* head);
const aud_id64_t* conmon_message_get_vendor_id(const conmon_message_head_t* head);
void conmon_message_get_instance_id(const conmon_message_head_t* head, aud_instance_id_t* out);
uint16_t conmon_vendor_body_get_version(const conmon_message_body_t* body, uint16_t body_size);
uint16_t conmon_vendor_body_get_type(const conmon_message_body_t* body, uint16_t body_size);
// Writes the 8-byte query body (format 0x0734).
void conmon_vendor_body_init_query(uint8_t* body, uint16_t type, uint32_t argument);
uint16_t conmon_vendor_body_get_query_size(void);
void conmon_versions_body_get_firmware_version(const conmon_message_body_t* body, uint16_t body_size,
                                               conmon_version_t* version_or_null, uint32_t* build_or_null);
void conmon_versions_body_get_secondary_version(const conmon_message_body_t* body, uint16_t body_size,
                                                conmon_version_t* version_or_null, uint32_t* build_or_null);
// Null when the body is too short for the identifier.
const aud_id64_t* conmon_versions_body_get_id64(const conmon_message_body_t* body, uint16_t body_size);
// The model text, copied terminated (at most 31 characters) into
// model_out, and model_out; null when the format has none, the body is
// shorter than 96 bytes or the text is empty.
const char* conmon_versions_body_get_model(const conmon_message_body_t* body, uint16_t body_size,
                                           char model_out[CONMON_CLIENT_NAME_SIZE]);

// The vendor id "Weftlabs".
extern const aud_id64_t CONMON_VENDOR_ID_WEFTLABS;
