#pragma once

// Weft identifiers: 8-byte ids (device, manufacturer, model, vendor), the
// instance id of one process on a device, and 128-bit domain ids.

#include "weft/aud_error.h"

#include <cstdint>

typedef struct aud_id64
{
    uint8_t data[8];
} aud_id64_t;

typedef struct aud_instance_id
{
    aud_id64_t device_id;
    uint16_t process_id;
} aud_instance_id_t;

typedef struct aud_id128
{
    uint8_t data[16];
} aud_id128_t;

// Size of the buffer that the id texts need: '_', 16 hex digits, the end.
#define AUD_ID64_TEXT_SIZE 18

// Reads sixteen hex digits (after optional white space and "0x"), first
// byte first; anything after them is ignored. INVALIDPARAMETER for null
// arguments, INVALIDDATA (id untouched) for fewer than eight pairs.
aud_error_t aud_id64_from_hex(aud_id64_t* id, const char* text);

// Text form: trailing zero bytes dropped, then the bytes as plain text when
// they are letters, digits, '_' or '-' (the first not '_'), else '_' and
// lower-case hex pairs; all zero reads "_00". Returns the buffer.
char* aud_id64_format(const aud_id64_t* id, char* buffer, int force_hex);
char* aud_id64_to_text(const aud_id64_t* id, char* buffer);
// Reads a text form back: plain text of at most 8 characters, or '_' and
// one to eight hex pairs. 1 on success, 0 on failure (a null or empty text
// leaves the id untouched; other failures leave it zero-filled).
int aud_id64_from_text(aud_id64_t* id, const char* text);

int aud_id64_equal(const aud_id64_t* a, const aud_id64_t* b);
int aud_id64_is_zero(const aud_id64_t* id);

// Compares as two big-endian 64-bit halves: -1, 0 or 1.
int aud_id128_compare(const aud_id128_t* a, const aud_id128_t* b);
