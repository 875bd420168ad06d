#pragma once

// The IPC protocol between a ConMon client and the ConMon server on the
// same host: a 10-byte header (little-endian: version, length, sequence
// number, opcode, status) and one body layout per opcode and version.
//
// Every datagram from the server is untrusted: conmon_ipc_validate checks
// it before any reader runs, all length arithmetic is done in 32 bits, and
// the readers bound every entry by the bytes received as well, so a reader
// called on an unvalidated datagram still reads nothing past it. Every
// name and text copied from the wire is terminated.

#include "weft/aud_error.h"
#include "weft/aud_id.h"

#include <cstddef>
#include <cstdint>

#define CONMON_IPC_HEADER_SIZE 10u
// The client's send and receive areas; no datagram is larger.
#define CONMON_IPC_AREA_SIZE 6940u
#define CONMON_IPC_NAME_SIZE 32u
#define CONMON_IPC_TEXT_SIZE 256u
#define CONMON_IPC_INTERFACE_NAME_SIZE 64u
#define CONMON_IPC_INTERFACE_MAX 2u
#define CONMON_MESSAGE_HEAD_SIZE 24u
// Largest control-message body through the local server.
#define CONMON_IPC_CONTROL_BODY_MAX 1448u

// Versions at which layouts change.
#define CONMON_IPC_VERSION_1100 0x1100u
#define CONMON_IPC_VERSION_1200 0x1200u
#define CONMON_IPC_VERSION_1300 0x1300u
#define CONMON_IPC_VERSION_1400 0x1400u

// Status codes (bits 0-11 of the status field).
#define CONMON_IPC_STATUS_REQUEST 0u
#define CONMON_IPC_STATUS_RESPONSE 1u
#define CONMON_IPC_STATUS_EVENT 2u
#define CONMON_IPC_STATUS_INVALID_VERSION 3u
#define CONMON_IPC_STATUS_INVALID_SIZE 4u
#define CONMON_IPC_STATUS_INVALID_OPCODE 5u
#define CONMON_IPC_STATUS_INVALID_STATUS 6u
#define CONMON_IPC_STATUS_INVALID_DATA 7u
#define CONMON_IPC_STATUS_INTERNAL_ERROR 8u
#define CONMON_IPC_STATUS_NOT_SUPPORTED 9u
#define CONMON_IPC_STATUS_CODE_MASK 0x0FFFu
// Flags of a request whose response is not awaited.
#define CONMON_IPC_STATUS_FLAGS_NO_RESPONSE 0xF000u

// Opcodes.
#define CONMON_IPC_OP_KEEPALIVE 0x0000u
#define CONMON_IPC_OP_CONNECT 0x0100u
#define CONMON_IPC_OP_DISCONNECT 0x0101u
#define CONMON_IPC_OP_LOCAL_NAME 0x0200u
#define CONMON_IPC_OP_0210 0x0210u
#define CONMON_IPC_OP_REGISTER 0x0300u
#define CONMON_IPC_OP_UNREGISTER 0x0301u
#define CONMON_IPC_OP_SUBSCRIBE 0x0310u
#define CONMON_IPC_OP_UNSUBSCRIBE 0x0311u
#define CONMON_IPC_OP_0320 0x0320u
#define CONMON_IPC_OP_0321 0x0321u
#define CONMON_IPC_OP_CLEAR_REMOTE 0x0330u
#define CONMON_IPC_OP_CONTROL 0x0400u
#define CONMON_IPC_OP_0401 0x0401u
#define CONMON_IPC_OP_INTERFACES 0x0500u
#define CONMON_IPC_OP_DEVICE_NAME 0x0501u
#define CONMON_IPC_OP_DEVICE_TEXT 0x0502u
#define CONMON_IPC_OP_MONITORING 0x0510u
#define CONMON_IPC_OP_MONITORING_SOURCE 0x0511u
#define CONMON_IPC_OP_0520 0x0520u
#define CONMON_IPC_OP_SUBSCRIPTION_STATUS 0x0521u

typedef struct conmon_ipc_header
{
    uint16_t version;
    uint16_t length;
    uint16_t seq;
    uint16_t opcode;
    uint16_t status;
} conmon_ipc_header_t;

// A decoded interface entry of either layout (the old one fills the first
// 8 address bytes and gives no name here).
typedef struct conmon_ipc_interface
{
    char name[CONMON_IPC_INTERFACE_NAME_SIZE];
    uint32_t index;
    uint32_t value_a;
    uint32_t value_b;
    uint8_t hardware_address[6];
    uint8_t address[16];
    uint32_t value_c;
} conmon_ipc_interface_t;

typedef struct conmon_ipc_connect_response
{
    uint16_t server_flags;
    uint32_t values[2];
    char name[CONMON_IPC_NAME_SIZE];
    char text[CONMON_IPC_TEXT_SIZE];
    aud_instance_id_t instance_id;
    // Listed interfaces taken: at most CONMON_IPC_INTERFACE_MAX.
    uint16_t interface_count;
    conmon_ipc_interface_t interfaces[CONMON_IPC_INTERFACE_MAX];
} conmon_ipc_connect_response_t;

typedef struct conmon_ipc_subscription_entry
{
    uint16_t flags; // bit 0 instance id present, bit 1 addresses present
    uint16_t channel_type;
    char name[CONMON_IPC_NAME_SIZE];
    aud_instance_id_t instance_id;
    uint16_t status;
    uint16_t value;
    uint8_t byte_a;
    uint8_t byte_b;
    uint16_t address_count;
    uint16_t address_valid;
    struct
    {
        uint32_t ipv4; // network order
        uint16_t port; // network order
    } addresses[2];
} conmon_ipc_subscription_entry_t;

#define CONMON_IPC_SUBSCRIPTION_FLAG_INSTANCE 0x1u
#define CONMON_IPC_SUBSCRIPTION_FLAG_ADDRESSES 0x2u

// Header access (the datagram must hold 10 bytes).
void conmon_ipc_read_header(const uint8_t* message, conmon_ipc_header_t* out);
void conmon_ipc_write_header(uint8_t* message, const conmon_ipc_header_t* header);
void conmon_ipc_set_seq(uint8_t* message, uint16_t seq);
void conmon_ipc_set_status(uint8_t* message, uint16_t status);

// Writers: each writes a whole request (sequence number 0, status 0) into
// buffer and gives its length. INVALIDPARAMETER for a null buffer or out,
// NOBUFS when the buffer is too small. Names are cut to 31 characters.
aud_error_t conmon_ipc_write_connect(uint8_t* buffer, size_t size, uint16_t version, const char* name,
                                     uint16_t keepalive, size_t* out_length);
aud_error_t conmon_ipc_write_disconnect(uint8_t* buffer, size_t size, uint16_t version, size_t* out_length);
// 0x0300 with the port when enabling, 0x0301 with port 0 when not.
aud_error_t conmon_ipc_write_register(uint8_t* buffer, size_t size, uint16_t version, uint16_t channel_type,
                                      uint16_t selector, uint16_t port, int enable, size_t* out_length);
aud_error_t conmon_ipc_write_subscribe(uint8_t* buffer, size_t size, uint16_t version, uint16_t channel_type,
                                       uint16_t value, const char* device_name_or_null, size_t* out_length);
aud_error_t conmon_ipc_write_unsubscribe(uint8_t* buffer, size_t size, uint16_t version, uint16_t channel_type,
                                         uint16_t value, const char* device_name_or_null, size_t* out_length);
// Target kind 0 (a device by name); INVALIDPARAMETER for a body above
// CONMON_IPC_CONTROL_BODY_MAX.
aud_error_t conmon_ipc_write_control_message(uint8_t* buffer, size_t size, uint16_t version, uint32_t timeout_sec,
                                             uint32_t timeout_usec, const char* target_name_or_null,
                                             uint16_t message_class, const aud_id64_t* vendor_id,
                                             const uint8_t* body, size_t body_length, size_t* out_length);

// Readers of validated datagrams, in the layout of the datagram's header
// version. INVALIDDATA when the datagram is too short for what is read.
aud_error_t conmon_ipc_read_connect_response(const uint8_t* message, size_t length,
                                             conmon_ipc_connect_response_t* out);
// The 0x0500 event: count taken (at most 2) and the entries.
aud_error_t conmon_ipc_read_interfaces(const uint8_t* message, size_t length, uint16_t* out_count,
                                       conmon_ipc_interface_t out[CONMON_IPC_INTERFACE_MAX]);
// A subscription-status list (0x0521, or the body of a 0x0310 response):
// INVALIDDATA without the list header.
aud_error_t conmon_ipc_read_subscription_header(const uint8_t* message, size_t length, uint16_t* out_count,
                                                uint16_t* out_kind);
// INVALIDPARAMETER for an index at or above the count; INVALIDDATA for an
// entry beyond the datagram.
aud_error_t conmon_ipc_read_subscription_entry(const uint8_t* message, size_t length, uint16_t index,
                                               conmon_ipc_subscription_entry_t* out);

// 0 when valid, else the status code that refuses it.
uint16_t conmon_ipc_validate(const uint8_t* message, size_t length);
aud_error_t conmon_ipc_status_to_error(uint16_t status);
// Null above 13.
const char* conmon_ipc_status_name(uint16_t status);

// Byte-offset helpers shared by the ConMon modules: little-endian for the
// IPC fields, big-endian for ConMon heads and bodies.
uint16_t conmon_get_le16(const uint8_t* p);
uint32_t conmon_get_le32(const uint8_t* p);
void conmon_put_le16(uint8_t* p, uint16_t v);
void conmon_put_le32(uint8_t* p, uint32_t v);
uint16_t conmon_get_be16(const uint8_t* p);
uint32_t conmon_get_be32(const uint8_t* p);
void conmon_put_be16(uint8_t* p, uint16_t v);
void conmon_put_be32(uint8_t* p, uint32_t v);
// Copies at most size - 1 bytes of a wire field of field_size bytes (which
// need hold no NUL) into dst and terminates it.
void conmon_copy_text(char* dst, size_t size, const uint8_t* field, size_t field_size);
