#pragma once

// String, number and name utilities of the Weft control library, and the
// audio-format and capability sets kept with them.

#include "weft/aud_error.h"

#include <cstddef>
#include <cstdint>

// Bounded copy; returns the length of src (a result >= size means cut).
size_t aud_strlcpy(char* dst, const char* src, size_t size);

// Appends the texts, up to the null that ends the list, to the terminated
// text in buffer, keeping it terminated and within size. Returns the length
// the whole text would need (existing text plus every text), or 0 when the
// buffer is null or holds no terminator within size; with size 0 it writes
// nothing and returns the sum of the texts' lengths.
size_t aud_string_append_list(char* buffer, size_t size, const char* text, ...) __attribute__((sentinel));

// 1 when both are the same pointer, or both are present and equal ignoring
// (ASCII) case; else 0.
int aud_string_equal_nocase(const char* a, const char* b);

// Parses a whole text as an unsigned number in the given base (0 or 2..36).
// The text must start with a digit and hold nothing after the number, as it
// may come from the network: no digit gives NODATA, trailing characters
// INVALIDDATA, overflow or a non-zero value above upper or below lower
// RANGE; upper never exceeds UINT_MAX. The value is stored in every case (0 without digits); end, when
// given, receives the first unparsed character.
aud_error_t aud_parse_uint(const char* text, unsigned int* out, char** end, int base, unsigned long upper,
                           unsigned long lower);
// The same with a 16-bit result; upper never exceeds 0xffff.
aud_error_t aud_parse_ushort(const char* text, uint16_t* out, char** end, int base, unsigned long upper,
                             unsigned long lower);

// Names.
#define AUD_NAME_LONG_SIZE 40
#define AUD_NAME_SIZE 33
#define AUD_NAME_UPDATE_SIZE 32
// Copies a name into a 40-byte field; empties it for a null or empty name;
// TRUNCATED when the name has 40 or more characters (39 kept).
aud_error_t aud_name_copy_long(char* field, const char* name);
// 1 for 1 to 31 characters none of which is '.', '=' or '@'.
int aud_name_is_valid(const char* name);
// Copies at most 32 characters into a 33-byte field.
aud_error_t aud_name_copy(char* field, const char* name);
// Sets a 32-byte field from a name (or empties it); 1 when it changed.
int aud_name_update(char* field, const char* name);

// Audio format set.
#define AUD_FORMATS_MAX_LISTED 8
typedef struct aud_formats
{
    uint32_t sample_rate;
    uint16_t first_encoding;
    uint16_t count;
    uint16_t first_sample_size_encoding;
    // Bit n: samples of n + 1 bytes (encodings 8n + 1 to 8n + 8).
    uint16_t sample_size_mask;
    uint16_t encodings[AUD_FORMATS_MAX_LISTED];
} aud_formats_t;

int aud_formats_equal(const aud_formats_t* a, const aud_formats_t* b);
aud_error_t aud_formats_add_encoding(aud_formats_t* formats, uint16_t encoding);
// Gives at most 8 encodings: 24 first when a sample-size encoding is
// present, then the listed ones; returns the count.
uint16_t aud_formats_get_encodings(const aud_formats_t* formats, uint16_t* out, uint16_t max);

// Capability set: present and on bits, up to 4 bytes per half.
#define AUD_CAPABILITY_SET_MAX_BYTES 4
typedef struct aud_capability_set
{
    uint16_t bytes_per_half;
    uint8_t present[AUD_CAPABILITY_SET_MAX_BYTES];
    uint8_t on[AUD_CAPABILITY_SET_MAX_BYTES];
} aud_capability_set_t;

void aud_capability_set_init(aud_capability_set_t* set);
aud_error_t aud_capability_set_copy(aud_capability_set_t* dst, const aud_capability_set_t* src);
int aud_capability_set_has(const aud_capability_set_t* set, unsigned bit);
int aud_capability_set_is_on(const aud_capability_set_t* set, unsigned bit);
