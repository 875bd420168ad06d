#pragma once

// DNS-SD TXT records: a reader of their items (a length byte and that many
// bytes each) and the two key sets of Weft devices, media devices
// ("_netaudio-arc._udp.") and control devices ("_netaudio-cmc._udp.").
// TXT bytes come from the network: every read is bounded by the record.

#include "weft/aud_error.h"
#include "weft/aud_id.h"

#include <cstddef>
#include <cstdint>

typedef struct dt_txt_iter
{
    const uint8_t* data;
    size_t cursor;
    size_t total;
    size_t remaining;
} dt_txt_iter_t;

#define DT_TXT_ITEM_TEXT_SIZE 256

typedef struct dt_txt_item
{
    // The item's bytes, terminated, with its first '=' replaced by a NUL.
    char text[DT_TXT_ITEM_TEXT_SIZE];
    // Offset of the value in text; 0 when the item has no '='.
    uint32_t value_offset;
    uint64_t value_length;
    // The item's byte count: its key and value may hold NULs, which the
    // C text in `text` would hide.
    uint32_t length;
} dt_txt_item_t;

void dt_txt_iter_init(dt_txt_iter_t* iter, const void* data, size_t length);
// The item's length; 0 at the end of the record or at a length byte of 0;
// -3 when the length byte announces more bytes than remain (that item and
// the rest are not read).
int dt_txt_next_item(dt_txt_iter_t* iter, dt_txt_item_t* item);
// The value text, or null when the item has no '='.
const char* dt_txt_item_get_value(const dt_txt_item_t* item, size_t* length_or_null);
// 1 when neither the item's key nor its value holds a NUL: only such an
// item may be read as text. Read as C text, "process=3\0x" would be 3.
int dt_txt_item_is_text(const dt_txt_item_t* item);
// 1 when the record holds a text item (above) with that key.
int dt_txt_has_key(const void* data, size_t length, const char* key);

typedef struct txt_version
{
    uint8_t major;
    uint8_t minor;
    uint16_t patch;
} txt_version_t;

#define DT_TXT_VALUE_SIZE 255

#define MEDIA_TXT_ARCP_VERS 0x01u
#define MEDIA_TXT_ARCP_MIN 0x02u
#define MEDIA_TXT_ROUTER_VERS 0x04u
#define MEDIA_TXT_ROUTER_INFO 0x08u
#define MEDIA_TXT_MF 0x10u
#define MEDIA_TXT_MODEL 0x20u
#define MEDIA_TXT_ROUTER_DEBUG 0x40u

typedef struct media_device_txt
{
    uint32_t present;
    txt_version_t arcp_version;
    txt_version_t arcp_min_version;
    txt_version_t router_version;
    char router_info[DT_TXT_VALUE_SIZE];
    aud_id64_t manufacturer_id;
    aud_id64_t model_id;
    char router_debug[DT_TXT_VALUE_SIZE];
} media_device_txt_t;

#define CONMON_TXT_CMCP_VERS 0x001u
#define CONMON_TXT_CMCP_MIN 0x002u
#define CONMON_TXT_ID 0x004u
#define CONMON_TXT_PROCESS 0x008u
#define CONMON_TXT_VID 0x010u
#define CONMON_TXT_VBA 0x020u
#define CONMON_TXT_MF 0x040u
#define CONMON_TXT_MODEL 0x080u
#define CONMON_TXT_SERVER_VERS 0x100u
#define CONMON_TXT_CHANNELS 0x200u

typedef struct conmon_device_txt
{
    uint32_t present;
    txt_version_t cmcp_version;
    txt_version_t cmcp_min_version;
    aud_instance_id_t instance_id;
    aud_id64_t vendor_id;
    uint8_t vba[4];
    aud_id64_t manufacturer_id;
    aud_id64_t model_id;
    txt_version_t server_version;
    uint32_t channels;
} conmon_device_txt_t;

// INVALIDPARAMETER for a null output or record; SUCCESS otherwise, with the
// present bits of the keys that parsed. An item whose key or value holds a
// NUL is refused like a value that does not parse.
aud_error_t parse_media_device_txt_record(media_device_txt_t* out, const void* txt, size_t length);
aud_error_t parse_conmon_device_txt_record(conmon_device_txt_t* out, const void* txt, size_t length);
// "%u.%u.%u": at least the first number; missing ones are 0; an empty or
// absent value is 0.0.0. 1 when it parsed.
int dt_txt_parse_version(const char* value, txt_version_t* out);
