/*
 * Parses DNS-SD TXT records, where each item is one length byte followed by that many bytes of
 * "key=value" or a bare key, into the media and conmon device records. An iterator walks the items
 * in order, copying each into a terminated buffer split at its first '='. Text checks, key lookup
 * and the two record parsers all build on that walk and stop at the first empty or overrunning
 * item. Each record parser zeroes its output, then sets a field and its present bit for every
 * recognised key whose value parses.
 */
#include "weft/browse/dt_txt.h"

#include "weft/aud_util.h"

#include <cstring>

void dt_txt_iter_init(dt_txt_iter_t* iter, const void* data, size_t length)
{
    if (iter == nullptr)
        return;
    iter->data = static_cast<const uint8_t*>(data);
    iter->cursor = 0;
    // A null buffer gives an empty walk, so the next item call returns 0 at once whatever the
    // length.
    iter->total = data != nullptr ? length : 0;
    iter->remaining = iter->total;
}

int dt_txt_next_item(dt_txt_iter_t* iter, dt_txt_item_t* item)
{
    if (iter == nullptr || item == nullptr || iter->remaining == 0)
        return 0;
    // A zero length byte ends the walk like the end of the record, so items after it are never
    // read.
    const size_t len = iter->data[iter->cursor];
    if (len == 0)
        return 0;
    // The length byte counts too: an item may end exactly at the record's end.
    if (1 + len > iter->remaining)
        return -3;
    std::memcpy(item->text, iter->data + iter->cursor + 1, len);
    item->text[len] = '\0';
    item->value_offset = 0;
    item->value_length = 0;
    item->length = static_cast<uint32_t>(len);
    // Only the first '=' splits, so for "id=7" (length 4) the '=' sits at 2, value_offset becomes
    // 3 and value_length 1. A value_offset of 0 always means no '=' was found.
    if (char* eq = static_cast<char*>(std::memchr(item->text, '=', len)))
    {
        *eq = '\0';
        item->value_offset = static_cast<uint32_t>(eq - item->text + 1);
        item->value_length = len - item->value_offset;
    }
    iter->cursor += 1 + len;
    iter->remaining -= 1 + len;
    return static_cast<int>(len);
}

const char* dt_txt_item_get_value(const dt_txt_item_t* item, size_t* length_or_null)
{
    // A bare key and a null item both report a null value and a length of 0.
    if (item == nullptr || item->value_offset == 0)
    {
        if (length_or_null != nullptr)
            *length_or_null = 0;
        return nullptr;
    }
    if (length_or_null != nullptr)
        *length_or_null = static_cast<size_t>(item->value_length);
    return item->text + item->value_offset;
}

int dt_txt_item_is_text(const dt_txt_item_t* item)
{
    // An item is text only when neither its key nor its value holds an embedded NUL. With
    // value_offset set, the key length excludes the '=' that was overwritten with a terminator.
    if (item == nullptr || item->length >= DT_TXT_ITEM_TEXT_SIZE)
        return 0;
    const size_t keyLength = item->value_offset != 0 ? item->value_offset - 1 : item->length;
    return std::memchr(item->text, '\0', keyLength) == nullptr &&
                   (item->value_offset == 0 ||
                    std::memchr(item->text + item->value_offset, '\0', static_cast<size_t>(item->value_length)) == nullptr)
               ? 1
               : 0;
}

int dt_txt_has_key(const void* data, size_t length, const char* key)
{
    dt_txt_iter_t it;
    dt_txt_item_t item;
    dt_txt_iter_init(&it, data, length);
    // A malformed or zero-length item ends the search, so keys after it report 0.
    while (dt_txt_next_item(&it, &item) > 0)
        if (key != nullptr && dt_txt_item_is_text(&item) && std::strcmp(item.text, key) == 0)
            return 1;
    return 0;
}

namespace
{

// Reads a run of decimal digits; false without one. Larger values are cut
// to 32 bits like the stored fields, which are cut further by the caller.
bool readNumber(const char*& p, unsigned long& out)
{
    if (*p < '0' || *p > '9')
        return false;
    unsigned long v = 0;
    while (*p >= '0' && *p <= '9')
    {
        // Masking at each step keeps the running value within 32 bits instead of letting it
        // overflow.
        v = (v * 10 + static_cast<unsigned long>(*p - '0')) & 0xffffffffUL;
        ++p;
    }
    out = v;
    return true;
}

bool parseVba(const char* value, uint8_t out[4])
{
    const char* p = value;
    uint8_t tmp[4];
    for (int i = 0; i < 4; ++i)
    {
        if (i > 0 && *p++ != '.')
            return false;
        const char* start = p;
        unsigned long v = 0;
        if (!readNumber(p, v) || p - start > 3 || v > 255)
            return false;
        tmp[i] = static_cast<uint8_t>(v);
    }
    if (*p != '\0')
        return false;
    std::memcpy(out, tmp, 4);
    return true;
}

// Identifier text; an empty or absent value is the zero id.
bool parseIdText(const char* value, aud_id64_t* out)
{
    aud_id64_t tmp {};
    // A non-empty value that fails to convert leaves out unchanged, so the caller's field and
    // present bit are not set.
    if (value != nullptr && value[0] != '\0' && aud_id64_from_text(&tmp, value) != 1)
        return false;
    *out = tmp;
    return true;
}

bool parseHexId(const char* value, aud_id64_t* out)
{
    aud_id64_t tmp {};
    if (value != nullptr && value[0] != '\0' && aud_id64_from_hex(&tmp, value) != AUD_SUCCESS)
        return false;
    *out = tmp;
    return true;
}

void copyText(char* field, const char* value)
{
    // A bare key (null value) is stored as empty text, and the copy is bounded by
    // DT_TXT_VALUE_SIZE.
    aud_strlcpy(field, value != nullptr ? value : "", DT_TXT_VALUE_SIZE);
}

// Calls fn(key, value or null) for each text item of the record; the
// others are refused.
template <typename Fn>
void forEachItem(const void* txt, size_t length, Fn fn)
{
    dt_txt_iter_t it;
    dt_txt_item_t item;
    dt_txt_iter_init(&it, txt, length);
    while (dt_txt_next_item(&it, &item) > 0)
        if (dt_txt_item_is_text(&item))
            fn(static_cast<const char*>(item.text), dt_txt_item_get_value(&item, nullptr));
}

// Zeroes the record and hands each item to fn(out, key, value or null).
template <typename Out, typename Fn>
aud_error_t parseRecord(Out* out, const void* txt, size_t length, Fn fn)
{
    if (out == nullptr || txt == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    // Zeroing makes present 0 and leaves every absent field at zero. A key seen twice overwrites
    // the earlier value.
    std::memset(out, 0, sizeof *out);
    forEachItem(txt, length, [out, &fn](const char* key, const char* value) { fn(out, key, value); });
    return AUD_SUCCESS;
}

} // namespace

int dt_txt_parse_version(const char* value, txt_version_t* out)
{
    unsigned long n[3] = { 0, 0, 0 };
    // A null or empty value reads as 0.0.0 and still succeeds, and only a value not starting with
    // a digit fails. For "1.2" the result is 1.2.0, and a trailing "." or other text after the
    // numbers is ignored.
    if (value != nullptr && value[0] != '\0')
    {
        const char* p = value;
        if (!readNumber(p, n[0]))
            return 0;
        for (int i = 1; i < 3 && p[0] == '.' && p[1] >= '0' && p[1] <= '9'; ++i)
        {
            ++p;
            readNumber(p, n[i]);
        }
    }
    // The parts are cut to the field widths, so a major of 300 is stored as 44.
    out->major = static_cast<uint8_t>(n[0]);
    out->minor = static_cast<uint8_t>(n[1]);
    out->patch = static_cast<uint16_t>(n[2]);
    return 1;
}

aud_error_t parse_media_device_txt_record(media_device_txt_t* out, const void* txt, size_t length)
{
    return parseRecord(out, txt, length, [](media_device_txt_t* out, const char* key, const char* value) {
        txt_version_t v {};
        aud_id64_t id {};
        // A recognised key whose value fails to parse matches no later branch, so it is ignored
        // rather than stored.
        if (std::strcmp(key, "arcp_vers") == 0 && dt_txt_parse_version(value, &v))
            out->arcp_version = v, out->present |= MEDIA_TXT_ARCP_VERS;
        else if (std::strcmp(key, "arcp_min") == 0 && dt_txt_parse_version(value, &v))
            out->arcp_min_version = v, out->present |= MEDIA_TXT_ARCP_MIN;
        else if (std::strcmp(key, "router_vers") == 0 && dt_txt_parse_version(value, &v))
            out->router_version = v, out->present |= MEDIA_TXT_ROUTER_VERS;
        else if (std::strcmp(key, "router_info") == 0)
            copyText(out->router_info, value), out->present |= MEDIA_TXT_ROUTER_INFO;
        else if (std::strcmp(key, "router_debug") == 0)
            copyText(out->router_debug, value), out->present |= MEDIA_TXT_ROUTER_DEBUG;
        else if (std::strcmp(key, "mf") == 0 && parseIdText(value, &id))
            out->manufacturer_id = id, out->present |= MEDIA_TXT_MF;
        else if (std::strcmp(key, "model") == 0 && parseIdText(value, &id))
            out->model_id = id, out->present |= MEDIA_TXT_MODEL;
    });
}

aud_error_t parse_conmon_device_txt_record(conmon_device_txt_t* out, const void* txt, size_t length)
{
    return parseRecord(out, txt, length, [](conmon_device_txt_t* out, const char* key, const char* value) {
        txt_version_t v {};
        aud_id64_t id {};
        uint16_t process = 0;
        unsigned channels = 0;
        uint8_t vba[4];
        if (std::strcmp(key, "cmcp_vers") == 0 && dt_txt_parse_version(value, &v))
            out->cmcp_version = v, out->present |= CONMON_TXT_CMCP_VERS;
        else if (std::strcmp(key, "cmcp_min") == 0 && dt_txt_parse_version(value, &v))
            out->cmcp_min_version = v, out->present |= CONMON_TXT_CMCP_MIN;
        else if (std::strcmp(key, "server_vers") == 0 && dt_txt_parse_version(value, &v))
            out->server_version = v, out->present |= CONMON_TXT_SERVER_VERS;
        else if (std::strcmp(key, "id") == 0 && parseHexId(value, &id))
            out->instance_id.device_id = id, out->present |= CONMON_TXT_ID;
        else if (std::strcmp(key, "process") == 0 && value != nullptr &&
                 aud_parse_ushort(value, &process, nullptr, 10, 0xffff, 0) == AUD_SUCCESS)
            out->instance_id.process_id = process, out->present |= CONMON_TXT_PROCESS;
        else if (std::strcmp(key, "vid") == 0 && parseIdText(value, &id))
            out->vendor_id = id, out->present |= CONMON_TXT_VID;
        else if (std::strcmp(key, "vba") == 0 && value != nullptr && parseVba(value, vba))
            std::memcpy(out->vba, vba, 4), out->present |= CONMON_TXT_VBA;
        else if (std::strcmp(key, "mf") == 0 && parseIdText(value, &id))
            out->manufacturer_id = id, out->present |= CONMON_TXT_MF;
        else if (std::strcmp(key, "model") == 0 && parseIdText(value, &id))
            out->model_id = id, out->present |= CONMON_TXT_MODEL;
        else if (std::strcmp(key, "channels") == 0 && value != nullptr &&
                 aud_parse_uint(value, &channels, nullptr, 16, 0xffffffffUL, 0) == AUD_SUCCESS)
            out->channels = channels, out->present |= CONMON_TXT_CHANNELS;
    });
}
