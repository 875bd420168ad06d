/*
 * Formats a message into a fixed buffer, rewrites control characters as \xNN and passes the result
 * to the library's log as a single string.
 */
#include "weft/dnssd/dt_log.h"

#include <cstdio>

void dt_log_printf(aud_log_t* log, aud_log_level_t level, const char* format, ...)
{
    // A log that lets nothing through costs no formatting.
    if (log == nullptr || level == AUD_LOG_NONE || log->level < level)
        return;
    char text[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        return;
    char out[sizeof text * 4];
    size_t at = 0;
    // Each escape takes four bytes, so out has four times the room of text; the at + 5 bound
    // leaves space for one more escape and the terminator. Example: "a\tb\n" becomes "a\x09b\n",
    // with the final newline kept.
    for (size_t i = 0; text[i] != '\0' && at + 5 < sizeof out; ++i)
    {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool lastNewline = c == '\n' && text[i + 1] == '\0';
        if ((c < 0x20 || c == 0x7f) && !lastNewline)
            at += static_cast<size_t>(std::snprintf(out + at, sizeof out - at, "\\x%02x", c));
        else
            out[at++] = static_cast<char>(c);
    }
    out[at] = '\0';
    aud_log_printf(log, level, "%s", out);
}
