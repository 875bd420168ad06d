#pragma once

// DDP: the packets that travel between the library's components and a
// Weft domain manager. The transport hands a component's packets to the
// domain handler and gives received packets to the component they are
// addressed to, whose channel splits them into messages.
//
// Packet layout (our own, all fields big-endian):
//   packet header, 8 bytes:
//     u16 version (WAPI_DDP_VERSION)
//     u16 packet length, header included
//     u16 source component id (0: not filled in yet)
//     u16 target component id
//   then messages, each with an 8-byte header:
//     u16 message length, header included
//     u16 opcode
//     u16 request id
//     u16 flags (WAPI_DDP_MESSAGE_FLAG_*)
//     payload
// Target ids: 0 is the domain manager and 0xffff every component, so
// neither may arrive for a component; 1 is the library's own reserved id.

#include "weft/aud_error.h"
#include "weft/wapi_core.h"

#include <cstddef>
#include <cstdint>
#include <memory>

#define WAPI_DDP_VERSION 1u
#define WAPI_DDP_PACKET_HEADER_SIZE 8u
#define WAPI_DDP_MESSAGE_HEADER_SIZE 8u
#define WAPI_DDP_MESSAGE_FLAG_RESPONSE 0x0001u

#define WAPI_DDP_ID_MANAGER 0u
#define WAPI_DDP_ID_RESERVED 1u
#define WAPI_DDP_ID_BROADCAST 0xffffu

// Size of the top-level object's packet buffer.
#define WAPI_DDP_BUFFER_SIZE 1500u

typedef struct wapi_ddp_message
{
    uint16_t opcode;
    uint16_t request_id;
    uint16_t flags;
    const uint8_t* payload;
    size_t payload_length;
} wapi_ddp_message_t;

// Builds one packet in a caller's buffer.
typedef struct wapi_ddp_packet
{
    uint8_t* buffer;
    size_t capacity;
    size_t length;
} wapi_ddp_packet_t;

// Starts a packet (header only); INVALIDPARAMETER for no buffer,
// NOMEMORY when the header does not fit.
aud_error_t wapi_ddp_packet_init(wapi_ddp_packet_t* packet, uint8_t* buffer, size_t capacity, uint16_t source_id,
                                 uint16_t target_id);
// Appends one message; NOMEMORY (packet unchanged) when it does not fit.
aud_error_t wapi_ddp_packet_add_message(wapi_ddp_packet_t* packet, uint16_t opcode, uint16_t request_id,
                                        uint16_t flags, const void* payload, size_t payload_length);
// Header fields of a packet of at least WAPI_DDP_PACKET_HEADER_SIZE bytes.
uint16_t wapi_ddp_packet_get_source(const uint8_t* packet);
uint16_t wapi_ddp_packet_get_target(const uint8_t* packet);

// The transport.
typedef wapi_ddp_component* (*wapi_ddp_find_fn)(void* context, uint16_t component_id);
typedef aud_error_t (*wapi_ddp_send_fn)(void* context, const uint8_t* packet, size_t length);

typedef struct wapi_ddp_transport
{
    wapi_ddp_find_fn find;
    void* find_context;
    struct wapi* owner;
    wapi_ddp_send_fn send;
    void* send_context;
    int domain_present;
    size_t buffer_size;
    uint8_t* buffer;
} wapi_ddp_transport_t;

// A zeroed record, or null.
wapi_ddp_transport_t* wapi_ddp_transport_new(void);
void wapi_ddp_transport_free(wapi_ddp_transport_t* transport);
void wapi_ddp_transport_set_find(wapi_ddp_transport_t* transport, wapi_ddp_find_fn find, void* context,
                                 struct wapi* owner);
void wapi_ddp_transport_set_send(wapi_ddp_transport_t* transport, wapi_ddp_send_fn send, void* context);
aud_error_t wapi_ddp_transport_set_buffer(wapi_ddp_transport_t* transport, uint8_t* buffer, size_t size);
void wapi_ddp_transport_set_domain_present(wapi_ddp_transport_t* transport, int present);
// Starts a packet in the transport's own buffer.
aud_error_t wapi_ddp_transport_begin_packet(wapi_ddp_transport_t* transport, wapi_ddp_packet_t* packet,
                                            uint16_t source_id, uint16_t target_id);
// Sends a packet from the component with source_id: a source of 0 in the
// packet is filled in with it, a different one is INVALIDDATA.
// NOTINITIALISED without a send callback.
aud_error_t wapi_ddp_transport_send(wapi_ddp_transport_t* transport, uint16_t source_id, uint8_t* packet,
                                    size_t length);
// Gives a packet to the component it is addressed to. INVALIDDATA for a
// packet too short to name one, or naming 0 or 0xffff; one for the
// reserved id 1 is ignored; NOTFOUND when no component has the id.
aud_error_t wapi_ddp_transport_receive(wapi_ddp_transport_t* transport, const uint8_t* packet, size_t length);

// Packet channels: one per core component.
class wapi_ddp_component
{
public:
    virtual ~wapi_ddp_component() = default;
    virtual void set_receive_callback(wapi_ddp_receive_fn callback, void* context) = 0;
    virtual aud_error_t send(uint8_t* packet, size_t length) = 0;
    // A packet from this component to target_id in the transport's buffer.
    virtual aud_error_t begin_packet(wapi_ddp_packet_t* packet, uint16_t target_id) = 0;
    // The same with a first message, a request or a response.
    virtual aud_error_t begin_request(wapi_ddp_packet_t* packet, uint16_t target_id, uint16_t opcode,
                                      uint16_t request_id) = 0;
    virtual aud_error_t begin_response(wapi_ddp_packet_t* packet, uint16_t target_id, uint16_t opcode,
                                       uint16_t request_id) = 0;
    virtual aud_error_t demultiplex(const uint8_t* packet, size_t length) = 0;
};

class wapi_ddp_component_common : public wapi_ddp_component
{
public:
    wapi_ddp_component_common(wapi_ddp_transport_t* transport, uint16_t component_id)
        : transport(transport), component_id(component_id)
    {
    }

    void set_receive_callback(wapi_ddp_receive_fn callback, void* context) override;
    aud_error_t send(uint8_t* packet, size_t length) override;
    aud_error_t begin_packet(wapi_ddp_packet_t* packet, uint16_t target_id) override;
    aud_error_t begin_request(wapi_ddp_packet_t* packet, uint16_t target_id, uint16_t opcode,
                              uint16_t request_id) override;
    aud_error_t begin_response(wapi_ddp_packet_t* packet, uint16_t target_id, uint16_t opcode,
                               uint16_t request_id) override;

    wapi_ddp_transport_t* transport;
    uint16_t component_id;

protected:
    wapi_ddp_receive_fn receive_callback = nullptr;
    void* receive_context = nullptr;
};

class wapi_ddp_demux_component : public wapi_ddp_component_common,
                                 public std::enable_shared_from_this<wapi_ddp_demux_component>
{
public:
    using wapi_ddp_component_common::wapi_ddp_component_common;
    aud_error_t demultiplex(const uint8_t* packet, size_t length) override;
};

// Null when out of memory.
wapi_ddp_demux_component* wapi_ddp_demux_component_create(wapi_ddp_transport_t* transport, uint16_t component_id);
void wapi_ddp_demux_component_delete(wapi_ddp_demux_component* channel);
// INVALIDPARAMETER unless the channel is a demultiplexing one; INVALIDDATA
// for a malformed packet; else the first error of the receive callback.
aud_error_t wapi_ddp_component_demultiplex(wapi_ddp_component* channel, const uint8_t* packet, size_t length);
// Procedural face of the channel's send (INVALIDPARAMETER for null).
aud_error_t wapi_ddp_component_send(wapi_ddp_component* channel, uint8_t* packet, size_t length);
