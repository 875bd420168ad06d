/*
 * Encodes and decodes ConMon IPC datagrams: a header of five little-endian 16-bit fields (version,
 * length, seq, opcode and status at offsets 0, 2, 4, 6 and 8) followed by an opcode-specific body
 * whose layout depends on the version. Writers zero the request through beginRequest, stamp the
 * header with REQUEST status and sequence 0, fill the body and report the length; the sequence is
 * patched in later with conmon_ipc_set_seq. Readers copy fields from a received datagram into
 * fixed records, refusing lengths too short for the fixed part. conmon_ipc_validate returns one
 * status per datagram, 0 when it is accepted. Embedded message heads use big-endian fields, unlike
 * the IPC header.
 */
#include "weft/conmon/conmon_ipc.h"

#include <cstring>

// Example: bytes 0x34 0x12 give 0x1234; the big-endian readers below give 0x3412 for the same
// bytes.
uint16_t conmon_get_le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t conmon_get_le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void conmon_put_le16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void conmon_put_le32(uint8_t* p, uint32_t v)
{
    conmon_put_le16(p, static_cast<uint16_t>(v));
    conmon_put_le16(p + 2, static_cast<uint16_t>(v >> 16));
}

uint16_t conmon_get_be16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t conmon_get_be32(const uint8_t* p)
{
    return (static_cast<uint32_t>(conmon_get_be16(p)) << 16) | conmon_get_be16(p + 2);
}

void conmon_put_be16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void conmon_put_be32(uint8_t* p, uint32_t v)
{
    conmon_put_be16(p, static_cast<uint16_t>(v >> 16));
    conmon_put_be16(p + 2, static_cast<uint16_t>(v));
}

// Copies up to field_size bytes, stopping at the first NUL or when only room for the terminator is
// left, and always terminates dst. Example: size 4 and field "abcdef" give "abc".
void conmon_copy_text(char* dst, size_t size, const uint8_t* field, size_t field_size)
{
    if (dst == nullptr || size == 0)
        return;
    size_t n = 0;
    while (n < field_size && n + 1 < size && field[n] != 0)
        ++n;
    std::memcpy(dst, field, n);
    dst[n] = '\0';
}

// Reads all five header fields, so message must hold at least ten bytes; no length is checked
// here.
void conmon_ipc_read_header(const uint8_t* message, conmon_ipc_header_t* out)
{
    out->version = conmon_get_le16(message);
    out->length = conmon_get_le16(message + 2);
    out->seq = conmon_get_le16(message + 4);
    out->opcode = conmon_get_le16(message + 6);
    out->status = conmon_get_le16(message + 8);
}

void conmon_ipc_write_header(uint8_t* message, const conmon_ipc_header_t* header)
{
    conmon_put_le16(message, header->version);
    conmon_put_le16(message + 2, header->length);
    conmon_put_le16(message + 4, header->seq);
    conmon_put_le16(message + 6, header->opcode);
    conmon_put_le16(message + 8, header->status);
}

void conmon_ipc_set_seq(uint8_t* message, uint16_t seq)
{
    conmon_put_le16(message + 4, seq);
}

void conmon_ipc_set_status(uint8_t* message, uint16_t status)
{
    conmon_put_le16(message + 8, status);
}

namespace
{

// Counts at most CONMON_IPC_NAME_SIZE - 1 characters, leaving room for the NUL the zeroed buffer
// supplies; null counts as 0.
size_t nameLength(const char* name)
{
    if (name == nullptr)
        return 0;
    size_t n = 0;
    while (n < CONMON_IPC_NAME_SIZE - 1 && name[n] != '\0')
        ++n;
    return n;
}

// Zeroes the request and writes its header.
aud_error_t beginRequest(uint8_t* buffer, size_t size, size_t length, uint16_t version, uint16_t opcode,
                         size_t* out_length)
{
    // Refuses a length beyond the buffer or beyond the 16-bit length field. Zeroing exactly length
    // bytes means every body field not written later, including name terminators, is 0.
    if (buffer == nullptr || out_length == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    if (length > size || length > 0xFFFFu)
        return AUD_ERR_NOBUFS;
    std::memset(buffer, 0, length);
    // The sequence starts at 0, which conmon_client_local_send_request treats as unassigned.
    const conmon_ipc_header_t h { version, static_cast<uint16_t>(length), 0, opcode, CONMON_IPC_STATUS_REQUEST };
    conmon_ipc_write_header(buffer, &h);
    *out_length = length;
    return AUD_SUCCESS;
}

aud_error_t writeSubscription(uint8_t* buffer, size_t size, uint16_t version, uint16_t opcode, uint16_t type,
                              uint16_t value, const char* name, size_t* out_length)
{
    // Example: a CONMON_IPC_VERSION_1100 request with name "abc" has length 28 and the name at 14,
    // but 46 bytes are zeroed so the whole 32-byte field is clear; an older one has length 26 with
    // the name at 12 and 44 bytes zeroed.
    const size_t n = nameLength(name);
    const bool modern = version >= CONMON_IPC_VERSION_1100;
    // The length field counts ten spare bytes past the name (23 + n or
    // 25 + n); the name field itself is 32 bytes and must fit.
    const size_t nameOffset = modern ? 14 : 12;
    const size_t length = (modern ? 25 : 23) + n;
    const size_t written = nameOffset + CONMON_IPC_NAME_SIZE > length ? nameOffset + CONMON_IPC_NAME_SIZE : length;
    // The size check uses the zeroed extent rather than the length; a null buffer falls through to
    // beginRequest, which rejects it.
    if (buffer != nullptr && written > size)
        return AUD_ERR_NOBUFS;
    const aud_error_t err = beginRequest(buffer, size, length, version, opcode, out_length);
    if (err != AUD_SUCCESS)
        return err;
    std::memset(buffer + length, 0, written - length);
    conmon_put_le16(buffer + 10, type);
    // Only CONMON_IPC_VERSION_1100 and later carry the value field, which moves the name two bytes
    // later.
    if (modern)
        conmon_put_le16(buffer + 12, value);
    if (n != 0)
        std::memcpy(buffer + nameOffset, name, n);
    return AUD_SUCCESS;
}

// Room for a subscription-status list of count entries, in 32 bits.
uint32_t subscriptionListLength(uint16_t version, uint32_t count)
{
    // Example: two entries need 16 + 144 = 160 bytes from CONMON_IPC_VERSION_1100, and 12 + 96 =
    // 108 before it.
    return version >= CONMON_IPC_VERSION_1100 ? 16u + 72u * count : 12u + 48u * count;
}

// Looks for a terminator only within the bytes left in the datagram, capped at one name field.
bool hasNul(const uint8_t* field, size_t available)
{
    const size_t n = available < CONMON_IPC_NAME_SIZE ? available : CONMON_IPC_NAME_SIZE;
    return std::memchr(field, 0, n) != nullptr;
}

// New layout: 36 bytes per entry, with a 16-byte address at offset 16.
void readNewInterface(const uint8_t* e, conmon_ipc_interface_t* out)
{
    out->index = conmon_get_le32(e);
    out->value_a = conmon_get_le32(e + 4);
    out->value_b = conmon_get_le16(e + 8);
    std::memcpy(out->hardware_address, e + 10, 6);
    std::memcpy(out->address, e + 16, 16);
    out->value_c = conmon_get_le32(e + 32);
}

// Old entries are 88 bytes; the first 64 are not read, and only 8 address bytes are copied.
void readOldInterface(const uint8_t* e, conmon_ipc_interface_t* out)
{
    out->index = conmon_get_le32(e + 64);
    std::memcpy(out->hardware_address, e + 68, 6);
    out->value_b = conmon_get_le16(e + 74);
    std::memcpy(out->address, e + 76, 8);
    out->value_c = conmon_get_le32(e + 84);
}

// Entries of count, each of size at offset (new layout): an entry that does
// not lie wholly within the datagram, or is smaller than 36 bytes, stays zero.
uint16_t readInterfaceTable(const uint8_t* message, size_t length, uint32_t count, uint32_t entrySize, uint32_t offset,
                            bool modern, conmon_ipc_interface_t out[CONMON_IPC_INTERFACE_MAX])
{
    // At most CONMON_IPC_INTERFACE_MAX entries are read, and that capped count is returned even
    // when some entries were skipped and left zero. Each start offset is computed in 64 bits
    // before the bounds test against both the datagram and the IPC area.
    const uint32_t taken = count < CONMON_IPC_INTERFACE_MAX ? count : CONMON_IPC_INTERFACE_MAX;
    for (uint32_t i = 0; i < taken; ++i)
    {
        out[i] = conmon_ipc_interface_t {};
        const uint64_t start = static_cast<uint64_t>(offset) + static_cast<uint64_t>(i) * entrySize;
        if (start + entrySize > length || start + entrySize > CONMON_IPC_AREA_SIZE)
            continue;
        if (modern)
        {
            if (entrySize >= 36)
                readNewInterface(message + start, &out[i]);
        }
        else
            readOldInterface(message + start, &out[i]);
    }
    return static_cast<uint16_t>(taken);
}

} // namespace

aud_error_t conmon_ipc_write_connect(uint8_t* buffer, size_t size, uint16_t version, const char* name,
                                     uint16_t keepalive, size_t* out_length)
{
    const size_t n = nameLength(name);
    const bool modern = version >= CONMON_IPC_VERSION_1400;
    // From CONMON_IPC_VERSION_1400 the connect is a fixed 44 bytes with the name at 10 and
    // keepalive at 42; before it the length is 10 + name + 1, so "abc" gives 14 with the zeroed
    // NUL included.
    const size_t length = modern ? 44 : 10 + n + 1;
    const aud_error_t err = beginRequest(buffer, size, length, version, CONMON_IPC_OP_CONNECT, out_length);
    if (err != AUD_SUCCESS)
        return err;
    if (n != 0)
        std::memcpy(buffer + 10, name, n);
    if (modern)
        conmon_put_le16(buffer + 42, keepalive);
    return AUD_SUCCESS;
}

aud_error_t conmon_ipc_write_disconnect(uint8_t* buffer, size_t size, uint16_t version, size_t* out_length)
{
    return beginRequest(buffer, size, CONMON_IPC_HEADER_SIZE, version, CONMON_IPC_OP_DISCONNECT, out_length);
}

aud_error_t conmon_ipc_write_register(uint8_t* buffer, size_t size, uint16_t version, uint16_t channel_type,
                                      uint16_t selector, uint16_t port, int enable, size_t* out_length)
{
    const bool modern = version >= CONMON_IPC_VERSION_1100;
    // The old layout is 14 bytes; the newer one adds a port at 14, written only when enabling.
    const aud_error_t err = beginRequest(buffer, size, modern ? 16 : 14, version,
                                         enable ? CONMON_IPC_OP_REGISTER : CONMON_IPC_OP_UNREGISTER, out_length);
    if (err != AUD_SUCCESS)
        return err;
    conmon_put_le16(buffer + 10, channel_type);
    conmon_put_le16(buffer + 12, selector);
    if (modern)
        conmon_put_le16(buffer + 14, enable ? port : 0);
    return AUD_SUCCESS;
}

aud_error_t conmon_ipc_write_subscribe(uint8_t* buffer, size_t size, uint16_t version, uint16_t channel_type,
                                       uint16_t value, const char* device_name_or_null, size_t* out_length)
{
    return writeSubscription(buffer, size, version, CONMON_IPC_OP_SUBSCRIBE, channel_type, value, device_name_or_null,
                             out_length);
}

aud_error_t conmon_ipc_write_unsubscribe(uint8_t* buffer, size_t size, uint16_t version, uint16_t channel_type,
                                         uint16_t value, const char* device_name_or_null, size_t* out_length)
{
    return writeSubscription(buffer, size, version, CONMON_IPC_OP_UNSUBSCRIBE, channel_type, value,
                             device_name_or_null, out_length);
}

aud_error_t conmon_ipc_write_control_message(uint8_t* buffer, size_t size, uint16_t version, uint32_t timeout_sec,
                                             uint32_t timeout_usec, const char* target_name_or_null,
                                             uint16_t message_class, const aud_id64_t* vendor_id,
                                             const uint8_t* body, size_t body_length, size_t* out_length)
{
    // Body size, body pointer and vendor id are checked before anything is written.
    if (body_length > CONMON_IPC_CONTROL_BODY_MAX || (body == nullptr && body_length != 0) || vendor_id == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    // The target name occupies offsets 20 to 51, so the embedded message head starts at 52, with
    // the body right after it.
    const size_t headAt = 52;
    const size_t length = headAt + CONMON_MESSAGE_HEAD_SIZE + body_length;
    const aud_error_t err = beginRequest(buffer, size, length, version, CONMON_IPC_OP_CONTROL, out_length);
    if (err != AUD_SUCCESS)
        return err;
    // Kind 0 at offset 10 is the named-target form, which conmon_ipc_validate expects to carry its
    // head at 52.
    conmon_put_le16(buffer + 10, 0);
    conmon_put_le32(buffer + 12, timeout_sec);
    conmon_put_le32(buffer + 16, timeout_usec);
    const size_t n = nameLength(target_name_or_null);
    if (n != 0)
        std::memcpy(buffer + 20, target_name_or_null, n);
    uint8_t* head = buffer + headAt;
    // The head's class and length are big-endian, unlike the IPC header; its length counts head
    // plus body, and the vendor id goes at head offset 16.
    conmon_put_be16(head, message_class);
    conmon_put_be16(head + 2, static_cast<uint16_t>(CONMON_MESSAGE_HEAD_SIZE + body_length));
    std::memcpy(head + 16, vendor_id->data, 8);
    if (body_length != 0)
        std::memcpy(head + CONMON_MESSAGE_HEAD_SIZE, body, body_length);
    return AUD_SUCCESS;
}

aud_error_t conmon_ipc_read_connect_response(const uint8_t* message, size_t length, conmon_ipc_connect_response_t* out)
{
    if (message == nullptr || out == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    *out = conmon_ipc_connect_response_t {};
    // The record is zeroed first, so every error return below leaves it empty.
    if (length < CONMON_IPC_HEADER_SIZE)
        return AUD_ERR_INVALIDDATA;
    const uint16_t version = conmon_get_le16(message);
    if (version >= CONMON_IPC_VERSION_1200)
    {
        // From CONMON_IPC_VERSION_1200 the fixed part is 324 bytes; the interface table's count,
        // entry size and offset come from 310, 312 and 314, and the two values exist only from
        // CONMON_IPC_VERSION_1400.
        if (length < 324)
            return AUD_ERR_INVALIDDATA;
        out->server_flags = conmon_get_le16(message + 10);
        conmon_copy_text(out->name, sizeof out->name, message + 12, CONMON_IPC_NAME_SIZE);
        conmon_copy_text(out->text, sizeof out->text, message + 44, CONMON_IPC_TEXT_SIZE);
        std::memcpy(out->instance_id.device_id.data, message + 300, 8);
        out->instance_id.process_id = conmon_get_le16(message + 308);
        if (version >= CONMON_IPC_VERSION_1400)
        {
            out->values[0] = conmon_get_le32(message + 316);
            out->values[1] = conmon_get_le32(message + 320);
        }
        out->interface_count = readInterfaceTable(message, length, conmon_get_le16(message + 310),
                                                  conmon_get_le16(message + 312), conmon_get_le16(message + 314),
                                                  true, out->interfaces);
        return AUD_SUCCESS;
    }
    // Older responses have a 56-byte fixed part, with 88-byte entries starting at 56 and their
    // count at 54.
    if (length < 56)
        return AUD_ERR_INVALIDDATA;
    conmon_copy_text(out->name, sizeof out->name, message + 12, CONMON_IPC_NAME_SIZE);
    std::memcpy(out->instance_id.device_id.data, message + 44, 8);
    out->instance_id.process_id = conmon_get_le16(message + 52);
    out->interface_count =
        readInterfaceTable(message, length, conmon_get_le16(message + 54), 88, 56, false, out->interfaces);
    return AUD_SUCCESS;
}

aud_error_t conmon_ipc_read_interfaces(const uint8_t* message, size_t length, uint16_t* out_count,
                                       conmon_ipc_interface_t out[CONMON_IPC_INTERFACE_MAX])
{
    if (message == nullptr || out_count == nullptr || out == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    *out_count = 0;
    // The count at 10 needs 12 bytes; newer versions also carry entry size and table offset at 12
    // and 14, while older ones put 88-byte entries at 12.
    if (length < 12)
        return AUD_ERR_INVALIDDATA;
    const uint16_t version = conmon_get_le16(message);
    const uint16_t count = conmon_get_le16(message + 10);
    if (version >= CONMON_IPC_VERSION_1200)
    {
        if (length < 16)
            return AUD_ERR_INVALIDDATA;
        *out_count = readInterfaceTable(message, length, count, conmon_get_le16(message + 12),
                                        conmon_get_le16(message + 14), true, out);
    }
    else
        *out_count = readInterfaceTable(message, length, count, 88, 12, false, out);
    return AUD_SUCCESS;
}

aud_error_t conmon_ipc_read_subscription_header(const uint8_t* message, size_t length, uint16_t* out_count,
                                                uint16_t* out_kind)
{
    if (message == nullptr || out_count == nullptr || out_kind == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    *out_count = 0;
    *out_kind = 0;
    if (length < CONMON_IPC_HEADER_SIZE)
        return AUD_ERR_INVALIDDATA;
    // Versions before CONMON_IPC_VERSION_1100 carry no kind field and report kind 1.
    const uint16_t version = conmon_get_le16(message);
    // The whole list header must be present before its count is read.
    if (length < subscriptionListLength(version, 0))
        return AUD_ERR_INVALIDDATA;
    *out_count = conmon_get_le16(message + 10);
    *out_kind = version >= CONMON_IPC_VERSION_1100 ? conmon_get_le16(message + 12) : 1;
    return AUD_SUCCESS;
}

aud_error_t conmon_ipc_read_subscription_entry(const uint8_t* message, size_t length, uint16_t index,
                                               conmon_ipc_subscription_entry_t* out)
{
    if (out == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    // The header is re-read on every call, so index is checked against the datagram's own count.
    // Example: from CONMON_IPC_VERSION_1100, entry 2 starts at 16 + 72 × 2 = 160 and must end by
    // 232.
    uint16_t count = 0, kind = 0;
    const aud_error_t err = conmon_ipc_read_subscription_header(message, length, &count, &kind);
    if (err != AUD_SUCCESS)
        return err;
    if (index >= count)
        return AUD_ERR_INVALIDPARAMETER;
    const uint16_t version = conmon_get_le16(message);
    const bool modern = version >= CONMON_IPC_VERSION_1100;
    const uint32_t entrySize = modern ? 72 : 48;
    const uint32_t start = (modern ? 16u : 12u) + entrySize * index;
    if (start + entrySize > length)
        return AUD_ERR_INVALIDDATA;
    const uint8_t* e = message + start;
    *out = conmon_ipc_subscription_entry_t {};
    // Old entries hold flags in one byte, newer ones in two.
    out->flags = modern ? conmon_get_le16(e) : e[0];
    out->channel_type = conmon_get_le16(e + 2);
    conmon_copy_text(out->name, sizeof out->name, e + 4, CONMON_IPC_NAME_SIZE);
    std::memcpy(out->instance_id.device_id.data, e + 36, 8);
    out->instance_id.process_id = conmon_get_le16(e + 44);
    out->status = conmon_get_le16(e + 46);
    // Older entries end after status at 46; the value, bytes and addresses exist only from
    // CONMON_IPC_VERSION_1100, and the two bytes at 50 only from CONMON_IPC_VERSION_1300.
    if (!modern)
        return AUD_SUCCESS;
    out->value = conmon_get_le16(e + 48);
    if (version >= CONMON_IPC_VERSION_1300)
    {
        out->byte_a = e[50];
        out->byte_b = e[51];
    }
    out->address_count = conmon_get_le16(e + 52);
    out->address_valid = conmon_get_le16(e + 54);
    // Each address slot is 8 bytes; address and port are copied raw, keeping the message's byte
    // order.
    for (unsigned i = 0; i < 2; ++i)
    {
        const uint8_t* a = e + 56 + 8 * i;
        std::memcpy(&out->addresses[i].ipv4, a, 4);
        std::memcpy(&out->addresses[i].port, a + 4, 2);
    }
    return AUD_SUCCESS;
}

// Returns 0 for an accepted datagram, or the status code of the first failed check: minimum size,
// a version whose top nibble is 1, header length equal to datagram length, then per-opcode body
// checks.
uint16_t conmon_ipc_validate(const uint8_t* message, size_t length)
{
    if (message == nullptr || length < CONMON_IPC_HEADER_SIZE)
        return CONMON_IPC_STATUS_INVALID_SIZE;
    conmon_ipc_header_t h {};
    conmon_ipc_read_header(message, &h);
    if ((h.version & 0xF000u) != 0x1000u)
        return CONMON_IPC_STATUS_INVALID_VERSION;
    if (h.length != length)
        return CONMON_IPC_STATUS_INVALID_SIZE;
    const uint16_t status = h.status & CONMON_IPC_STATUS_CODE_MASK;
    // Datagrams already carrying an error status are accepted without body checks.
    if (status >= CONMON_IPC_STATUS_INVALID_VERSION)
        return 0;
    const bool event = status == CONMON_IPC_STATUS_EVENT;
    const bool request = status == CONMON_IPC_STATUS_REQUEST;
    const uint32_t len = static_cast<uint32_t>(length);
    const uint16_t v = h.version;
    switch (h.opcode)
    {
    // These opcodes have no body to check.
    case CONMON_IPC_OP_KEEPALIVE:
    case CONMON_IPC_OP_DISCONNECT:
    case CONMON_IPC_OP_0320:
    case CONMON_IPC_OP_0321:
    case CONMON_IPC_OP_CLEAR_REMOTE:
        return 0;
    // A connect event is refused, a request needs a NUL-terminated name, and a response must match
    // its declared interface table exactly.
    case CONMON_IPC_OP_CONNECT:
        if (event)
            return CONMON_IPC_STATUS_INVALID_STATUS;
        if (request)
        {
            // The length first: the name is scanned only within the datagram.
            if (len < 11)
                return CONMON_IPC_STATUS_INVALID_SIZE;
            const uint8_t* nul = static_cast<const uint8_t*>(
                std::memchr(message + 10, 0, len - 10 < CONMON_IPC_NAME_SIZE ? len - 10 : CONMON_IPC_NAME_SIZE));
            if (nul == nullptr)
                return CONMON_IPC_STATUS_INVALID_DATA;
            // Example: name "ab" puts the NUL at offset 12, two past the name start, so the
            // datagram needs at least 13 bytes.
            return len < static_cast<uint32_t>(nul - (message + 10)) + 11 ? CONMON_IPC_STATUS_INVALID_SIZE : 0;
        }
        if (v >= CONMON_IPC_VERSION_1200)
        {
            if (len < 324)
                return CONMON_IPC_STATUS_INVALID_SIZE;
            // Example: 2 entries of 36 bytes at offset 324 require exactly 396 bytes.
            const uint32_t want = static_cast<uint32_t>(conmon_get_le16(message + 310)) * conmon_get_le16(message + 312) +
                                  conmon_get_le16(message + 314);
            return want != len ? CONMON_IPC_STATUS_INVALID_DATA : 0;
        }
        if (len < 56)
            return CONMON_IPC_STATUS_INVALID_SIZE;
        // Old responses must be exactly 56 plus 88 bytes per entry; one entry gives 144.
        return 56u + 88u * conmon_get_le16(message + 54) != len ? CONMON_IPC_STATUS_INVALID_DATA : 0;
    case CONMON_IPC_OP_LOCAL_NAME:
        return len < 42 ? CONMON_IPC_STATUS_INVALID_SIZE : 0;
    case CONMON_IPC_OP_0210:
        return len < 12 ? CONMON_IPC_STATUS_INVALID_SIZE : 0;
    case CONMON_IPC_OP_REGISTER:
    case CONMON_IPC_OP_UNREGISTER:
        if (event)
            return CONMON_IPC_STATUS_INVALID_STATUS;
        if (!request)
            return 0;
        // Requests need the full body, and a channel type above 8 at offset 10 or a selector above
        // 1 at 12 is invalid data.
        if (len < (v < CONMON_IPC_VERSION_1100 ? 14u : 16u))
            return CONMON_IPC_STATUS_INVALID_SIZE;
        if (conmon_get_le16(message + 10) > 8 || conmon_get_le16(message + 12) > 1)
            return CONMON_IPC_STATUS_INVALID_DATA;
        return 0;
    case CONMON_IPC_OP_SUBSCRIBE:
    case CONMON_IPC_OP_UNSUBSCRIBE:
    {
        if (event)
            return CONMON_IPC_STATUS_INVALID_STATUS;
        if (request)
        {
            if (len < (v < CONMON_IPC_VERSION_1100 ? 14u : 16u))
                return CONMON_IPC_STATUS_INVALID_SIZE;
            const uint16_t type = conmon_get_le16(message + 10);
            if (type < 1 || type > 8)
                return CONMON_IPC_STATUS_INVALID_DATA;
            const uint32_t at = v < CONMON_IPC_VERSION_1100 ? 12 : 14;
            return hasNul(message + at, len - at) ? 0 : CONMON_IPC_STATUS_INVALID_DATA;
        }
        // Only a subscribe response with a body is checked, as a status list: the list header and
        // one entry per count must fit, 16 + 72 × count bytes from CONMON_IPC_VERSION_1100.
        if (h.opcode == CONMON_IPC_OP_SUBSCRIBE && len > CONMON_IPC_HEADER_SIZE &&
            (len < subscriptionListLength(v, 0) || len < subscriptionListLength(v, conmon_get_le16(message + 10))))
            return CONMON_IPC_STATUS_INVALID_SIZE;
        return 0;
    }
    case CONMON_IPC_OP_CONTROL:
    {
        if (event)
            return CONMON_IPC_STATUS_INVALID_STATUS;
        if (!request)
            return 0;
        if (len < 36)
            return CONMON_IPC_STATUS_INVALID_SIZE;
        // Kind 0 is the named-target form, with a name at 20 and the head at 52 as
        // conmon_ipc_write_control_message builds it; kinds 1 to 8 put the head at 12, and larger
        // kinds are invalid.
        const uint16_t kind = conmon_get_le16(message + 10);
        uint32_t headAt = 12;
        if (kind == 0)
        {
            if (!hasNul(message + 20, len - 20))
                return CONMON_IPC_STATUS_INVALID_DATA;
            if (len < 76)
                return CONMON_IPC_STATUS_INVALID_DATA;
            headAt = 52;
        }
        else if (kind > 8)
            return CONMON_IPC_STATUS_INVALID_DATA;
        // The head's big-endian length sits at head offset 2 and must fit within the datagram.
        const uint32_t headLength = conmon_get_be16(message + headAt + 2);
        // A head shorter than itself would make its body size wrap.
        if (headLength < CONMON_MESSAGE_HEAD_SIZE || len < headAt + headLength)
            return CONMON_IPC_STATUS_INVALID_DATA;
        return 0;
    }
    case CONMON_IPC_OP_0401:
    {
        if (event)
            return CONMON_IPC_STATUS_INVALID_STATUS;
        if (!request)
            return 0;
        if (len < 40)
            return CONMON_IPC_STATUS_INVALID_SIZE;
        // The type at 10 must lie in 1 to 8; the head starts at 16, so its big-endian length sits
        // at 18.
        const uint16_t type = conmon_get_le16(message + 10);
        const uint32_t headLength = conmon_get_be16(message + 18);
        if (type < 1 || type > 8 || headLength < CONMON_MESSAGE_HEAD_SIZE || len < 16 + headLength)
            return CONMON_IPC_STATUS_INVALID_DATA;
        return 0;
    }
    case CONMON_IPC_OP_INTERFACES:
    {
        if (!event)
            return CONMON_IPC_STATUS_INVALID_STATUS;
        // The count is read only when present. Each new-layout entry is 36 bytes, so 3 interfaces
        // from CONMON_IPC_VERSION_1200 need exactly 16 + 108 = 124 bytes.
        const uint32_t count = len >= 12 ? conmon_get_le16(message + 10) : 0;
        if (v >= CONMON_IPC_VERSION_1200)
        {
            if (len < 16)
                return CONMON_IPC_STATUS_INVALID_SIZE;
            return len != 16u + 36u * count ? CONMON_IPC_STATUS_INVALID_DATA : 0;
        }
        if (len < 12)
            return CONMON_IPC_STATUS_INVALID_SIZE;
        return len != 12u + 88u * count ? CONMON_IPC_STATUS_INVALID_DATA : 0;
    }
    case CONMON_IPC_OP_DEVICE_NAME:
        return len < 42 ? CONMON_IPC_STATUS_INVALID_SIZE : 0;
    case CONMON_IPC_OP_DEVICE_TEXT:
        return len < 266 ? CONMON_IPC_STATUS_INVALID_SIZE : 0;
    case CONMON_IPC_OP_MONITORING:
    case CONMON_IPC_OP_MONITORING_SOURCE:
    {
        if (!event)
            return CONMON_IPC_STATUS_INVALID_STATUS;
        // The plain monitoring event carries its head at 16, the source variant at 48.
        const uint32_t headAt = h.opcode == CONMON_IPC_OP_MONITORING ? 16 : 48;
        if (len < headAt + CONMON_MESSAGE_HEAD_SIZE)
            return CONMON_IPC_STATUS_INVALID_SIZE;
        const uint32_t headLength = conmon_get_be16(message + headAt + 2);
        if (headLength < CONMON_MESSAGE_HEAD_SIZE || len < headAt + headLength)
            return CONMON_IPC_STATUS_INVALID_DATA;
        return 0;
    }
    case CONMON_IPC_OP_0520:
        if (!event)
            return CONMON_IPC_STATUS_INVALID_STATUS;
        if (len < 20)
            return CONMON_IPC_STATUS_INVALID_SIZE;
        // Example: a count of 1 at 14 and 2 at 16 require exactly 20 + 16 + 16 = 52 bytes.
        return len != 20u + 16u * conmon_get_le16(message + 14) + 8u * conmon_get_le16(message + 16)
                   ? CONMON_IPC_STATUS_INVALID_DATA
                   : 0;
    case CONMON_IPC_OP_SUBSCRIPTION_STATUS:
        if (!event)
            return CONMON_IPC_STATUS_INVALID_STATUS;
        // Both the empty list header and count entries must fit; the datagram may be longer than
        // that.
        if (len < subscriptionListLength(v, 0) || len < subscriptionListLength(v, conmon_get_le16(message + 10)))
            return CONMON_IPC_STATUS_INVALID_SIZE;
        return 0;
    default:
        // Unknown opcodes are reported as not supported.
        return CONMON_IPC_STATUS_NOT_SUPPORTED;
    }
}

aud_error_t conmon_ipc_status_to_error(uint16_t status)
{
    // Only the code bits count. Codes 0 to 2 are the normal request, response and event statuses;
    // code 8 and anything above 13 fall through to AUD_ERR_SYSTEM.
    switch (status & CONMON_IPC_STATUS_CODE_MASK)
    {
    case 0:
    case 1:
    case 2:
        return AUD_SUCCESS;
    case 3:
        return AUD_ERR_VERSION;
    case 4:
    case 5:
    case 6:
    case 7:
        return AUD_ERR_INVALIDDATA;
    case 9:
        return AUD_ERR_NOTSUPPORTED;
    case 10:
        return AUD_ERR_TIMEDOUT;
    case 11:
        return AUD_ERR_INVALIDSTATE;
    case 12:
        return AUD_ERR_NOBUFS;
    case 13:
        return AUD_ERR_NOTFOUND;
    default:
        return AUD_ERR_SYSTEM;
    }
}

const char* conmon_ipc_status_name(uint16_t status)
{
    static const char* const names[] = { "Request",       "Response",       "Event",          "Invalid version",
                                         "Invalid size",  "Invalid opcode", "Invalid status", "Invalid data",
                                         "Internal error", "Not Supported", "Timeout",        "Invalid State",
                                         "No Buffers",    "Not Found" };
    // The raw status is used as the index with no mask, so any value of 14 or more, including a
    // code with flag bits set, returns null.
    return status < sizeof names / sizeof names[0] ? names[status] : nullptr;
}
