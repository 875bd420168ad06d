/*
 * Builds, checks and routes DDP packets made of big-endian 16-bit fields: a header of version,
 * total length, source id and target id, then messages, each led by its own size, opcode, request
 * id and flags. A transport owns one shared buffer and the find and send callbacks. Channels start
 * packets in that buffer with their component id as the source, then send through the transport.
 * On receive, the transport checks the header, looks up the target's channel through find and
 * hands it the packet; demultiplex then calls the receive callback once per message, in order.
 * wapi_ddp_packet_init must come before add_message.
 */
#include "weft/wapi_ddp.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace
{

uint16_t readU16(const uint8_t* p)
{
    // Big-endian: the bytes 0x12 0x34 read as 0x1234; writeU16 is the inverse.
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

void writeU16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// The packet's own length when its header is sound and within the bytes
// given, else 0.
size_t checkedPacketLength(const uint8_t* packet, size_t length)
{
    if (packet == nullptr || length < WAPI_DDP_PACKET_HEADER_SIZE)
        return 0;
    // The length field counts the header too, so a value below the header size, or above the bytes
    // given, rejects the packet; a value below length is accepted, and each caller decides about
    // the tail.
    const size_t own = readU16(packet + 2);
    if (readU16(packet) != WAPI_DDP_VERSION || own < WAPI_DDP_PACKET_HEADER_SIZE || own > length)
        return 0;
    return own;
}

aud_error_t beginWithMessage(wapi_ddp_component_common& channel, wapi_ddp_packet_t* packet, uint16_t target,
                             uint16_t opcode, uint16_t requestId, uint16_t flags)
{
    // The message goes in with no payload, so its size field equals the message header size.
    aud_error_t err = channel.begin_packet(packet, target);
    if (err == AUD_SUCCESS)
        err = wapi_ddp_packet_add_message(packet, opcode, requestId, flags, nullptr, 0);
    return err;
}

} // namespace

// Packets.

aud_error_t wapi_ddp_packet_init(wapi_ddp_packet_t* packet, uint8_t* buffer, size_t capacity, uint16_t source_id,
                                 uint16_t target_id)
{
    if (packet == nullptr || buffer == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    // NOMEMORY rather than INVALIDPARAMETER: the buffer cannot hold even the header.
    if (capacity < WAPI_DDP_PACKET_HEADER_SIZE)
        return AUD_ERR_NOMEMORY;
    packet->buffer = buffer;
    // The length field is 16 bits wide.
    packet->capacity = capacity > 0xffff ? 0xffff : capacity;
    // A fresh packet is only its header, so the length field matches length until add_message
    // grows both.
    packet->length = WAPI_DDP_PACKET_HEADER_SIZE;
    writeU16(buffer, WAPI_DDP_VERSION);
    writeU16(buffer + 2, WAPI_DDP_PACKET_HEADER_SIZE);
    writeU16(buffer + 4, source_id);
    writeU16(buffer + 6, target_id);
    return AUD_SUCCESS;
}

aud_error_t wapi_ddp_packet_add_message(wapi_ddp_packet_t* packet, uint16_t opcode, uint16_t request_id,
                                        uint16_t flags, const void* payload, size_t payload_length)
{
    if (packet == nullptr || packet->buffer == nullptr || (payload == nullptr && payload_length != 0))
        return AUD_ERR_INVALIDPARAMETER;
    const size_t size = WAPI_DDP_MESSAGE_HEADER_SIZE + payload_length;
    // payload_length is first bounded by capacity, which is at most 0xffff, so size cannot wrap;
    // capacity minus length never underflows because length never exceeds capacity. Example:
    // capacity 64 and length 40 leave 24 bytes for the message header and payload together.
    if (payload_length > packet->capacity || size > packet->capacity - packet->length)
        return AUD_ERR_NOMEMORY;
    uint8_t* m = packet->buffer + packet->length;
    writeU16(m, static_cast<uint16_t>(size));
    writeU16(m + 2, opcode);
    writeU16(m + 4, request_id);
    writeU16(m + 6, flags);
    if (payload_length != 0)
        std::memcpy(m + WAPI_DDP_MESSAGE_HEADER_SIZE, payload, payload_length);
    packet->length += size;
    // length stays within capacity, at most 0xffff, so the cast keeps the full value, and after
    // each message the buffer holds a complete packet.
    writeU16(packet->buffer + 2, static_cast<uint16_t>(packet->length));
    return AUD_SUCCESS;
}

uint16_t wapi_ddp_packet_get_source(const uint8_t* packet)
{
    // Neither getter checks the length, so the caller must pass at least a packet header; send and
    // receive run checkedPacketLength first.
    return readU16(packet + 4);
}

uint16_t wapi_ddp_packet_get_target(const uint8_t* packet)
{
    return readU16(packet + 6);
}

// Transport.

wapi_ddp_transport_t* wapi_ddp_transport_new(void)
{
    // calloc zeroes every field, so a new transport has no callbacks or buffer, and begin_packet
    // and send return NOTINITIALISED until they are set; the result is null on allocation failure.
    return static_cast<wapi_ddp_transport_t*>(std::calloc(1, sizeof(wapi_ddp_transport_t)));
}

void wapi_ddp_transport_free(wapi_ddp_transport_t* transport)
{
    std::free(transport);
}

void wapi_ddp_transport_set_find(wapi_ddp_transport_t* transport, wapi_ddp_find_fn find, void* context, struct wapi* owner)
{
    if (transport == nullptr)
        return;
    transport->find = find;
    transport->find_context = context;
    transport->owner = owner;
}

void wapi_ddp_transport_set_send(wapi_ddp_transport_t* transport, wapi_ddp_send_fn send, void* context)
{
    if (transport == nullptr)
        return;
    transport->send = send;
    transport->send_context = context;
}

aud_error_t wapi_ddp_transport_set_buffer(wapi_ddp_transport_t* transport, uint8_t* buffer, size_t size)
{
    if (transport == nullptr || buffer == nullptr || size == 0)
        return AUD_ERR_INVALIDPARAMETER;
    // begin_packet writes every packet into this one buffer, so beginning a second packet
    // overwrites the first.
    transport->buffer = buffer;
    transport->buffer_size = size;
    return AUD_SUCCESS;
}

void wapi_ddp_transport_set_domain_present(wapi_ddp_transport_t* transport, int present)
{
    if (transport != nullptr)
        transport->domain_present = present != 0;
}

aud_error_t wapi_ddp_transport_begin_packet(wapi_ddp_transport_t* transport, wapi_ddp_packet_t* packet,
                                            uint16_t source_id, uint16_t target_id)
{
    if (transport == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    if (transport->buffer == nullptr)
        return AUD_ERR_NOTINITIALISED;
    return wapi_ddp_packet_init(packet, transport->buffer, transport->buffer_size, source_id, target_id);
}

aud_error_t wapi_ddp_transport_send(wapi_ddp_transport_t* transport, uint16_t source_id, uint8_t* packet, size_t length)
{
    if (transport == nullptr || packet == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    if (transport->send == nullptr)
        return AUD_ERR_NOTINITIALISED;
    // Unlike receive, send requires the header's length to equal the bytes given exactly.
    const size_t own = checkedPacketLength(packet, length);
    if (own == 0 || own != length)
        return AUD_ERR_INVALIDDATA;
    const uint16_t source = wapi_ddp_packet_get_source(packet);
    // Source 0 means unset and is stamped in place with the sender's id; any other source must
    // already be the sender's. Example: component 5 sending source 0 sends source 5, while source
    // 7 gives INVALIDDATA.
    if (source == 0)
        writeU16(packet + 4, source_id);
    else if (source != source_id)
        return AUD_ERR_INVALIDDATA;
    return transport->send(transport->send_context, packet, length);
}

aud_error_t wapi_ddp_transport_receive(wapi_ddp_transport_t* transport, const uint8_t* packet, size_t length)
{
    if (transport == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    const size_t own = checkedPacketLength(packet, length);
    if (own == 0)
        return AUD_ERR_INVALIDDATA;
    const uint16_t target = wapi_ddp_packet_get_target(packet);
    // Packets addressed to the manager or broadcast ids are refused here; the reserved id is
    // accepted and dropped without delivery.
    if (target == WAPI_DDP_ID_MANAGER || target == WAPI_DDP_ID_BROADCAST)
        return AUD_ERR_INVALIDDATA;
    if (target == WAPI_DDP_ID_RESERVED)
        return AUD_SUCCESS;
    wapi_ddp_component* channel = transport->find != nullptr ? transport->find(transport->find_context, target) : nullptr;
    if (channel == nullptr)
        return AUD_ERR_NOTFOUND;
    // Passes own, not length, so bytes past the packet's stated length never reach the channel.
    return wapi_ddp_component_demultiplex(channel, packet, own);
}

// Channels.

void wapi_ddp_component_common::set_receive_callback(wapi_ddp_receive_fn callback, void* context)
{
    // The component's destructor sets this to null; demultiplex reads it again before each
    // message, so once it is cleared, the packet's remaining messages go undelivered.
    receive_callback = callback;
    receive_context = context;
}

aud_error_t wapi_ddp_component_common::send(uint8_t* packet, size_t length)
{
    // A detached component's channel has a null transport and cannot send.
    if (transport == nullptr)
        return AUD_ERR_NOTINITIALISED;
    return wapi_ddp_transport_send(transport, component_id, packet, length);
}

aud_error_t wapi_ddp_component_common::begin_packet(wapi_ddp_packet_t* packet, uint16_t target_id)
{
    if (transport == nullptr)
        return AUD_ERR_NOTINITIALISED;
    return wapi_ddp_transport_begin_packet(transport, packet, component_id, target_id);
}

aud_error_t wapi_ddp_component_common::begin_request(wapi_ddp_packet_t* packet, uint16_t target_id, uint16_t opcode,
                                                     uint16_t request_id)
{
    // Requests and responses differ only in the response flag of their first message.
    return beginWithMessage(*this, packet, target_id, opcode, request_id, 0);
}

aud_error_t wapi_ddp_component_common::begin_response(wapi_ddp_packet_t* packet, uint16_t target_id, uint16_t opcode,
                                                      uint16_t request_id)
{
    return beginWithMessage(*this, packet, target_id, opcode, request_id, WAPI_DDP_MESSAGE_FLAG_RESPONSE);
}

aud_error_t wapi_ddp_demux_component::demultiplex(const uint8_t* packet, size_t length)
{
    const size_t own = checkedPacketLength(packet, length);
    if (own == 0)
        return AUD_ERR_INVALIDDATA;
    // A receive callback may delete the owning component, and with it the
    // owner's reference to this channel.
    const std::shared_ptr<wapi_ddp_demux_component> hold = weak_from_this().lock();
    // Messages start right after the packet header, and each pass advances by the message's own
    // size.
    size_t offset = WAPI_DDP_PACKET_HEADER_SIZE;
    while (offset < own)
    {
        if (own - offset < WAPI_DDP_MESSAGE_HEADER_SIZE)
            return AUD_ERR_INVALIDDATA;
        const uint8_t* m = packet + offset;
        const size_t size = readU16(m);
        // A size below the message header would leave offset in place or step into the header, so
        // it is refused; the upper bound keeps the message inside the packet's own length.
        if (size < WAPI_DDP_MESSAGE_HEADER_SIZE || size > own - offset)
            return AUD_ERR_INVALIDDATA;
        const wapi_ddp_message_t message { readU16(m + 2), readU16(m + 4), readU16(m + 6),
                                           m + WAPI_DDP_MESSAGE_HEADER_SIZE, size - WAPI_DDP_MESSAGE_HEADER_SIZE };
        if (receive_callback != nullptr)
        {
            // The first callback error stops the packet and is returned; messages handled before
            // it stay delivered.
            const aud_error_t err = receive_callback(receive_context, this, &message);
            if (err != AUD_SUCCESS)
                return err;
        }
        offset += size;
    }
    return AUD_SUCCESS;
}

wapi_ddp_demux_component* wapi_ddp_demux_component_create(wapi_ddp_transport_t* transport, uint16_t component_id)
{
    // nothrow turns an allocation failure into a null return, which the component constructor
    // turns into bad_alloc.
    return new (std::nothrow) wapi_ddp_demux_component(transport, component_id);
}

void wapi_ddp_demux_component_delete(wapi_ddp_demux_component* channel)
{
    delete channel;
}

aud_error_t wapi_ddp_component_demultiplex(wapi_ddp_component* channel, const uint8_t* packet, size_t length)
{
    // dynamic_cast accepts only demux channels; a null channel or any other kind gives
    // INVALIDPARAMETER.
    auto* demux = dynamic_cast<wapi_ddp_demux_component*>(channel);
    if (demux == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    return demux->demultiplex(packet, length);
}

aud_error_t wapi_ddp_component_send(wapi_ddp_component* channel, uint8_t* packet, size_t length)
{
    if (channel == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    return channel->send(packet, length);
}
