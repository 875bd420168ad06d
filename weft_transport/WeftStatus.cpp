/*
 * Turns one ConMon status message into a StatusMessage: the sender always comes from the head,
 * then the body is read either as a Weft module versions reply or as one of the maker's own kinds.
 * Each field is read only when the body is long enough for it, and the body size is clamped first,
 * so no read goes past kMaxStatusBody or past the bytes given.
 */
#include "weft_transport/WeftStatus.h"

#include "weft/conmon/conmon_client.h"

#include <cstring>

namespace tarn::weft
{

namespace
{

// Where each versions reply's own version ends: a shorter body carries no
// version at all. Older formats end before the builds, which then stay 0.
constexpr uint16_t kFirstVersionEnd = 12;
constexpr uint16_t kSecondVersionEnd = 36;

// Copies up to the first zero byte, at most length bytes and never more than 31, then terminates;
// with length 32 at most 31 bytes are copied.
void copyText(char (&dst)[32], const uint8_t* src, size_t length)
{
    const size_t n = strnlen(reinterpret_cast<const char*>(src), length < sizeof(dst) - 1 ? length : sizeof(dst) - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

} // namespace

StatusMessage parseStatusMessage(const uint8_t head[24], const uint8_t* body, uint16_t bodySize,
                                 const aud_id64_t& makerVendor)
{
    StatusMessage m;
    if (head == nullptr)
        return m;
    // A null body is read as empty, so only the sender fields get filled.
    if (body == nullptr)
        bodySize = 0;
    if (bodySize > kMaxStatusBody)
        bodySize = static_cast<uint16_t>(kMaxStatusBody);
    const auto* hd = reinterpret_cast<const conmon_message_head_t*>(head);
    const auto* bd = reinterpret_cast<const conmon_message_body_t*>(body);
    aud_instance_id_t id {};
    conmon_message_get_instance_id(hd, &id);
    std::memcpy(m.deviceId, id.device_id.data, 8);
    m.processId = id.process_id;
    const aud_id64_t* vendor = conmon_message_get_vendor_id(hd);

    // Versions come only from the module's own vendor.
    if (aud_id64_equal(vendor, &CONMON_VENDOR_ID_WEFTLABS))
    {
        // A Weftlabs message always returns from this branch: an unknown type or a short body
        // leaves versions at none and the version fields at 0.
        const uint16_t type = conmon_vendor_body_get_type(bd, bodySize);
        conmon_version_t version {};
        if (type == 0x60 && bodySize >= kFirstVersionEnd)
        {
            m.versions = StatusMessage::Versions::first;
            conmon_versions_body_get_firmware_version(bd, bodySize, &version, &m.build);
            if (const aud_id64_t* versionsId = conmon_versions_body_get_id64(bd, bodySize); versionsId != nullptr)
            {
                m.hasVersionsId = true;
                std::memcpy(m.versionsId, versionsId->data, 8);
            }
            char model[CONMON_CLIENT_NAME_SIZE] = {};
            if (conmon_versions_body_get_model(bd, bodySize, model) != nullptr)
            {
                m.hasModel = true;
                copyText(m.model, reinterpret_cast<const uint8_t*>(model), sizeof(model));
            }
        }
        else if (type == 0xC0 && bodySize >= kSecondVersionEnd)
        {
            m.versions = StatusMessage::Versions::second;
            conmon_versions_body_get_secondary_version(bd, bodySize, &version, &m.build);
        }
        m.major = version.major;
        m.minor = version.minor;
        m.patch = version.patch;
        return m;
    }

    // Any other vendor, or an empty maker body, returns with only the sender set.
    if (!aud_id64_equal(vendor, &makerVendor) || bodySize < 1)
        return m;
    // The first byte is the kind; a known kind whose body is too short stays other.
    m.maker = StatusMessage::Maker::other;
    switch (body[0])
    {
    case 1:
        m.maker = StatusMessage::Maker::data;
        // data points into the caller's body, so it is valid only as long as that body is.
        m.data = body + 1;
        m.dataLength = bodySize - 1u;
        break;
    case 4:
        // 33 bytes are the kind byte followed by 32 bytes of text.
        if (bodySize >= 33)
        {
            m.maker = StatusMessage::Maker::text;
            copyText(m.text, body + 1, 32);
        }
        break;
    case 5:
        // 6 bytes are the kind byte, the 4-byte value copied without any byte-order change, and
        // one more byte.
        if (bodySize >= 6)
        {
            m.maker = StatusMessage::Maker::values;
            std::memcpy(&m.value, body + 1, 4);
            m.valueByte = body[5];
        }
        break;
    default:
        break;
    }
    return m;
}

} // namespace tarn::weft
