/*
 * Provides bounded string copying and appending, ASCII case-insensitive comparison, strict
 * whole-text parsing of unsigned numbers, copying and checking of fixed-size name fields, and
 * small set types for audio encodings and capability bits. aud_parse_uint and aud_parse_ushort
 * clamp their upper bound to the result width and share parseBounded, which screens the first
 * character before strtoul sees the text. The name routines build on aud_strlcpy and
 * aud_string_equal_nocase. The format set keeps sample-size encodings as a bit mask and the others
 * as a sorted list, and the capability helpers limit every access to the byte count a set claims,
 * capped at four.
 */
#include "weft/aud_util.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace
{

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// With base 0 only decimal digits pass, which covers strtoul's own prefix handling since
// hexadecimal and octal prefixes start with '0'; letters count from 10, so 'g' passes only in base
// 17 or more.
bool isDigitInBase(char c, int base)
{
    int v;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'z')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z')
        v = c - 'A' + 10;
    else
        return false;
    return v < (base == 0 ? 10 : base);
}

// Fills value and end before any check, so early failures leave 0 and the start of the text; later
// failures leave strtoul's value and stop point.
aud_error_t parseBounded(const char* text, unsigned long* value, char** end, int base, unsigned long upper,
                         unsigned long lower)
{
    *value = 0;
    if (end != nullptr)
        *end = const_cast<char*>(text);
    if (base != 0 && (base < 2 || base > 36))
        return AUD_ERR_INVALIDPARAMETER;
    // strtoul would skip blanks and accept a sign (negating the value).
    if (!isDigitInBase(text[0], base))
        return AUD_ERR_NODATA;
    char* stop = nullptr;
    // errno is cleared first because strtoul only sets it on overflow and never clears it.
    errno = 0;
    const unsigned long v = std::strtoul(text, &stop, base);
    const int err = errno;
    *value = v;
    if (end != nullptr)
        *end = stop;
    // Checks run in this order: no digits, overflow, trailing text, bounds. "12x" stores 12 with
    // INVALIDDATA, and with lower 5 the text "3" stores 3 with RANGE.
    if (stop == text)
        return AUD_ERR_NODATA;
    if (err != 0)
        return AUD_ERR_RANGE;
    if (*stop != '\0')
        return AUD_ERR_INVALIDDATA;
    // Zero is accepted whatever the bounds, as the callers read an absent
    // number as 0.
    if (v != 0 && (v > upper || v < lower))
        return AUD_ERR_RANGE;
    return AUD_SUCCESS;
}

// Scans exactly len bytes, so a caller can check just the prefix that will be kept.
bool hasNameSeparator(const char* name, size_t len)
{
    for (size_t i = 0; i < len; ++i)
        if (name[i] == '.' || name[i] == '=' || name[i] == '@')
            return true;
    return false;
}

} // namespace

size_t aud_strlcpy(char* dst, const char* src, size_t size)
{
    const size_t len = std::strlen(src);
    if (size > 0 && dst != nullptr)
    {
        // Copies at most size - 1 bytes and then terminates; memmove allows dst and src to
        // overlap. Example: "abcdef" into 4 bytes keeps "abc" and returns 6.
        const size_t n = len < size - 1 ? len : size - 1;
        std::memmove(dst, src, n);
        dst[n] = '\0';
    }
    return len;
}

size_t aud_string_append_list(char* buffer, size_t size, const char* text, ...)
{
    va_list args;
    size_t total = 0;
    // With size 0 only the lengths are summed, so a caller can size a buffer first.
    if (size == 0)
    {
        va_start(args, text);
        for (const char* t = text; t != nullptr; t = va_arg(args, const char*))
            total += std::strlen(t);
        va_end(args);
        return total;
    }
    if (buffer == nullptr)
        return 0;
    // The existing text must end within size; otherwise nothing is written.
    const void* terminator = std::memchr(buffer, '\0', size);
    if (terminator == nullptr)
        return 0;
    size_t used = static_cast<size_t>(static_cast<const char*>(terminator) - buffer);
    total = used;
    va_start(args, text);
    for (const char* t = text; t != nullptr; t = va_arg(args, const char*))
    {
        const size_t len = std::strlen(t);
        total += len;
        // used never exceeds size - 1, so room cannot wrap. Once the buffer is full, later texts
        // still add to total but copy nothing. Example: "ab" in 5 bytes plus "cde" keeps "abcd"
        // and returns 5.
        const size_t room = size - 1 - used;
        const size_t n = len < room ? len : room;
        std::memcpy(buffer + used, t, n);
        used += n;
    }
    va_end(args);
    buffer[used] = '\0';
    return total;
}

int aud_string_equal_nocase(const char* a, const char* b)
{
    if (a == b)
        return 1;
    if (a == nullptr || b == nullptr)
        return 0;
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (asciiLower(*a) != asciiLower(*b))
            return 0;
    // Both texts must have ended together, so "ab" against "abc" is unequal.
    return *a == *b ? 1 : 0;
}

aud_error_t aud_parse_uint(const char* text, unsigned int* out, char** end, int base, unsigned long upper,
                           unsigned long lower)
{
    // out receives the parsed value even when the result is an error.
    if (text == nullptr || out == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    unsigned long v = 0;
    // A bound above the result width would let a cut value pass
    // ("4294967297" as 1).
    const aud_error_t result = parseBounded(text, &v, end, base, upper < UINT_MAX ? upper : UINT_MAX, lower);
    *out = static_cast<unsigned int>(v);
    return result;
}

aud_error_t aud_parse_ushort(const char* text, uint16_t* out, char** end, int base, unsigned long upper,
                             unsigned long lower)
{
    if (text == nullptr || out == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    unsigned long v = 0;
    // A bound above the result width would let a cut value pass.
    const aud_error_t result = parseBounded(text, &v, end, base, upper < 0xffffUL ? upper : 0xffffUL, lower);
    *out = static_cast<uint16_t>(v);
    return result;
}

aud_error_t aud_name_copy_long(char* field, const char* name)
{
    if (field == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    if (name == nullptr || name[0] == '\0')
    {
        field[0] = '\0';
        return AUD_SUCCESS;
    }
    // aud_strlcpy returns the full length, so a result of 40 or more means the stored 39
    // characters are a cut.
    return aud_strlcpy(field, name, AUD_NAME_LONG_SIZE) >= AUD_NAME_LONG_SIZE ? AUD_ERR_TRUNCATED : AUD_SUCCESS;
}

int aud_name_is_valid(const char* name)
{
    if (name == nullptr)
        return 0;
    const size_t len = std::strlen(name);
    return len >= 1 && len <= 31 && !hasNameSeparator(name, len) ? 1 : 0;
}

aud_error_t aud_name_copy(char* field, const char* name)
{
    if (field == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    field[0] = '\0';
    if (name == nullptr)
        return AUD_SUCCESS;
    // strnlen stops at 33, enough to tell whether more than 32 characters were given without
    // reading the rest of a long name.
    const size_t len = strnlen(name, AUD_NAME_SIZE);
    const size_t kept = len < AUD_NAME_SIZE - 1 ? len : AUD_NAME_SIZE - 1;
    // Only the part that would be kept is checked for separators; on INVALIDDATA the field stays
    // empty because it was cleared above.
    if (hasNameSeparator(name, kept))
        return AUD_ERR_INVALIDDATA;
    std::memcpy(field, name, kept);
    field[kept] = '\0';
    return len > kept ? AUD_ERR_TRUNCATED : AUD_SUCCESS;
}

int aud_name_update(char* field, const char* name)
{
    if (field == nullptr)
        return 0;
    if (name == nullptr || name[0] == '\0')
    {
        if (field[0] == '\0')
            return 0;
        field[0] = '\0';
        return 1;
    }
    // Compare with the text the field can hold, so a long name that is
    // already stored counts as unchanged.
    char stored[AUD_NAME_UPDATE_SIZE];
    // The name is cut to 31 characters before comparing. A name that differs from the field only
    // in ASCII case counts as unchanged and is not written.
    aud_strlcpy(stored, name, sizeof stored);
    if (aud_string_equal_nocase(field, stored))
        return 0;
    // All 32 bytes of the buffer are copied, so the field must hold at least AUD_NAME_UPDATE_SIZE
    // bytes.
    std::memcpy(field, stored, sizeof stored);
    return 1;
}

int aud_formats_equal(const aud_formats_t* a, const aud_formats_t* b)
{
    if (a == b)
        return 1;
    if (a == nullptr || b == nullptr)
        return 0;
    if (a->sample_rate != b->sample_rate || a->first_encoding != b->first_encoding ||
        a->first_sample_size_encoding != b->first_sample_size_encoding ||
        a->sample_size_mask != b->sample_size_mask || a->count != b->count)
        return 0;
    for (uint16_t i = 0; i < a->count && i < AUD_FORMATS_MAX_LISTED; ++i)
        if (a->encodings[i] != b->encodings[i])
            return 0;
    return 1;
}

aud_error_t aud_formats_add_encoding(aud_formats_t* formats, uint16_t encoding)
{
    if (formats == nullptr || encoding == 0)
        return AUD_ERR_INVALIDPARAMETER;
    if (encoding <= 64)
    {
        // Encodings 1 to 64 map to one bit per sample size: encoding 17 gives (17 - 1) / 8 = 2,
        // the bit for three-byte samples. Another encoding of a size already set is ignored and
        // never becomes first.
        const uint16_t bit = static_cast<uint16_t>(1u << ((encoding - 1) / 8));
        if ((formats->sample_size_mask & bit) != 0)
            return AUD_SUCCESS;
        formats->sample_size_mask |= bit;
        if (formats->first_sample_size_encoding == 0)
            formats->first_sample_size_encoding = encoding;
    }
    else
    {
        uint16_t pos = 0;
        const uint16_t count = formats->count < AUD_FORMATS_MAX_LISTED ? formats->count : AUD_FORMATS_MAX_LISTED;
        // The list is kept ascending, and the scan finds the insertion point. With [100, 300],
        // adding 200 stops at position 1, the memmove shifts 300 up one slot, and the list becomes
        // [100, 200, 300].
        while (pos < count && formats->encodings[pos] < encoding)
            ++pos;
        if (pos < count && formats->encodings[pos] == encoding)
            return AUD_SUCCESS;
        // A duplicate already returned success above, even on a full list; only a new encoding is
        // refused.
        if (count == AUD_FORMATS_MAX_LISTED)
            return AUD_ERR_TRUNCATED;
        std::memmove(&formats->encodings[pos + 1], &formats->encodings[pos], (count - pos) * sizeof(uint16_t));
        formats->encodings[pos] = encoding;
        formats->count = static_cast<uint16_t>(count + 1);
    }
    // first_encoding holds the first encoding accepted of either kind and is never replaced
    // afterwards.
    if (formats->first_encoding == 0)
        formats->first_encoding = encoding;
    return AUD_SUCCESS;
}

uint16_t aud_formats_get_encodings(const aud_formats_t* formats, uint16_t* out, uint16_t max)
{
    if (formats == nullptr || out == nullptr)
        return 0;
    if (max > AUD_FORMATS_MAX_LISTED)
        max = AUD_FORMATS_MAX_LISTED;
    uint16_t n = 0;
    // Every sample-size encoding is reported as the single value 24, whichever bits are set; max
    // is capped at the list size.
    if (formats->sample_size_mask != 0 && n < max)
        out[n++] = 24;
    for (uint16_t i = 0; i < formats->count && i < AUD_FORMATS_MAX_LISTED && n < max; ++i)
        out[n++] = formats->encodings[i];
    return n;
}

void aud_capability_set_init(aud_capability_set_t* set)
{
    if (set == nullptr)
        return;
    set->bytes_per_half = AUD_CAPABILITY_SET_MAX_BYTES;
    std::memset(set->present, 0, sizeof set->present);
    std::memset(set->on, 0, sizeof set->on);
    // Bits 0 to 27 are marked present, so bytes 0 to 2 become 0xff and byte 3 becomes 0x0f; no bit
    // is on.
    for (unsigned bit = 0; bit < 28; ++bit)
        set->present[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
}

namespace
{

uint16_t usableBytes(const aud_capability_set_t* set)
{
    // The halves are 4 bytes long whatever the length field claims.
    return set->bytes_per_half < AUD_CAPABILITY_SET_MAX_BYTES ? set->bytes_per_half : AUD_CAPABILITY_SET_MAX_BYTES;
}

} // namespace

aud_error_t aud_capability_set_copy(aud_capability_set_t* dst, const aud_capability_set_t* src)
{
    if (dst == nullptr || src == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    const uint16_t dstBytes = usableBytes(dst);
    const uint16_t srcBytes = usableBytes(src);
    // Copies the shorter of the two lengths through zeroed buffers, so dst bytes past that length
    // are cleared, and dst keeps its own bytes_per_half. Example: a source of length 2 copied into
    // a destination of length 4 gets two bytes copied, two cleared, and returns TRUNCATED.
    const uint16_t n = dstBytes < srcBytes ? dstBytes : srcBytes;
    uint8_t present[AUD_CAPABILITY_SET_MAX_BYTES] {};
    uint8_t on[AUD_CAPABILITY_SET_MAX_BYTES] {};
    std::memcpy(present, src->present, n);
    std::memcpy(on, src->on, n);
    std::memcpy(dst->present, present, sizeof present);
    std::memcpy(dst->on, on, sizeof on);
    return srcBytes < dstBytes ? AUD_ERR_TRUNCATED : AUD_SUCCESS;
}

int aud_capability_set_has(const aud_capability_set_t* set, unsigned bit)
{
    // A bit past 8 times the usable bytes reads as absent: length 3 allows bits 0 to 23.
    if (set == nullptr || bit >= 8u * usableBytes(set))
        return 0;
    return (set->present[bit / 8] & (1u << (bit % 8))) != 0 ? 1 : 0;
}

int aud_capability_set_is_on(const aud_capability_set_t* set, unsigned bit)
{
    if (!aud_capability_set_has(set, bit))
        return 0;
    return (set->on[bit / 8] & (1u << (bit % 8))) != 0 ? 1 : 0;
}
