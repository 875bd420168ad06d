/*
 * Parses, formats and compares fixed-size binary ids. A 64-bit id has two text forms: its raw
 * bytes when they are all letters, digits, '_' or '-', or '_' followed by hex pairs; trailing zero
 * bytes are dropped in both forms. aud_id64_from_hex instead reads a form of exactly 16 hex
 * digits, and 128-bit ids are ordered byte by byte.
 */
#include "weft/aud_id.h"

#include <cstring>

namespace
{

// ASCII classes: the id texts travel in DNS-SD records, so the locale must
// not widen them.
bool isAsciiAlnum(uint8_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

uint64_t readBigEndian(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
}

} // namespace

aud_error_t aud_id64_from_hex(aud_id64_t* id, const char* text)
{
    if (id == nullptr || text == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    while (isBlank(*text))
        ++text;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text += 2;
    aud_id64_t parsed {};
    // Exactly 16 hex digits are required, and characters after them are not examined. *id is
    // written only on success.
    for (int i = 0; i < 8; ++i)
    {
        const int hi = hexValue(text[2 * i]);
        // hi is tested first, so the byte after a terminating NUL is never read.
        const int lo = hi < 0 ? -1 : hexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return AUD_ERR_INVALIDDATA;
        parsed.data[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    *id = parsed;
    return AUD_SUCCESS;
}

// buffer must hold at least 18 bytes, because the longest output is '_' plus 16 hex digits plus
// the NUL. A null id gives an empty string.
char* aud_id64_format(const aud_id64_t* id, char* buffer, int force_hex)
{
    if (buffer == nullptr)
        return nullptr;
    buffer[0] = '\0';
    if (id == nullptr)
        return buffer;
    int n = 8;
    // Drops trailing zero bytes. Example: bytes 0x01 0x02 followed by six zeros give n = 2 and the
    // text _0102.
    while (n > 0 && id->data[n - 1] == 0)
        --n;
    if (n == 0)
    {
        std::strcpy(buffer, "_00");
        return buffer;
    }
    // The first byte may not be '_', so a plain text never starts with the marker that
    // aud_id64_from_text uses to choose the hex form.
    bool plain = !force_hex && (isAsciiAlnum(id->data[0]) || id->data[0] == '-');
    for (int i = 0; plain && i < n; ++i)
    {
        const uint8_t c = id->data[i];
        plain = isAsciiAlnum(c) || c == '_' || c == '-';
    }
    if (plain)
    {
        std::memcpy(buffer, id->data, static_cast<size_t>(n));
        buffer[n] = '\0';
        return buffer;
    }
    static const char digits[] = "0123456789abcdef";
    char* out = buffer;
    *out++ = '_';
    for (int i = 0; i < n; ++i)
    {
        *out++ = digits[id->data[i] >> 4];
        *out++ = digits[id->data[i] & 0x0f];
    }
    *out = '\0';
    return buffer;
}

char* aud_id64_to_text(const aud_id64_t* id, char* buffer)
{
    return aud_id64_format(id, buffer, 0);
}

int aud_id64_from_text(aud_id64_t* id, const char* text)
{
    if (id == nullptr || text == nullptr || text[0] == '\0')
        return 0;
    std::memset(id->data, 0, sizeof id->data);
    // Text without the marker is taken as the raw bytes, at most 8 of them, with the rest of the
    // id left zero.
    if (text[0] != '_')
    {
        const size_t len = std::strlen(text);
        if (len > 8)
            return 0;
        std::memcpy(id->data, text, len);
        return 1;
    }
    const char* p = text + 1;
    int pairs = 0;
    while (*p != '\0')
    {
        // A ninth pair is refused. An odd digit count fails because the low digit of the last pair
        // is the NUL.
        if (pairs == 8)
            return 0;
        const int hi = hexValue(p[0]);
        const int lo = hi < 0 ? -1 : hexValue(p[1]);
        if (hi < 0 || lo < 0)
            return 0;
        id->data[pairs++] = static_cast<uint8_t>(hi * 16 + lo);
        p += 2;
    }
    return pairs > 0 ? 1 : 0;
}

int aud_id64_equal(const aud_id64_t* a, const aud_id64_t* b)
{
    // Returns 0 for null, even when both ids are null.
    if (a == nullptr || b == nullptr)
        return 0;
    return std::memcmp(a->data, b->data, sizeof a->data) == 0 ? 1 : 0;
}

int aud_id64_is_zero(const aud_id64_t* id)
{
    static const aud_id64_t zero {};
    return aud_id64_equal(id, &zero);
}

int aud_id128_compare(const aud_id128_t* a, const aud_id128_t* b)
{
    // Reading each half as big-endian makes the numeric comparison match a byte-by-byte comparison
    // from the first byte.
    const uint64_t a0 = readBigEndian(a->data), b0 = readBigEndian(b->data);
    if (a0 != b0)
        return a0 < b0 ? -1 : 1;
    const uint64_t a1 = readBigEndian(a->data + 8), b1 = readBigEndian(b->data + 8);
    if (a1 != b1)
        return a1 < b1 ? -1 : 1;
    return 0;
}
