/*
 * Formats a message once into the log object's buffer, then hands the text to every sink whose
 * level admits it: standard output, standard error, the file, each network destination, syslog and
 * the callback, in that order. The timestamp is made once per message and given only to sinks
 * whose mask bit is set. A failed network send is reported by delivering a second message along
 * the same path. During that report, the failing destination's address is cleared so the report
 * does not go back to it.
 */
#include "weft/aud_log.h"

#include "weft/aud_socket.h"

#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <syslog.h>

namespace
{

// Indexed by level number, so the order must follow aud_log_level_t.
const char* const levelNames[] = { "None", "Critical", "Error", "Warning", "Notice", "Info", "Debug", "Verbose" };

constexpr size_t timestampLength = 15;

bool passes(const aud_log_t* log, aud_log_level_t level)
{
    // None is off: a level-0 message never passes, nor does anything pass
    // a threshold of 0.
    return log != nullptr && level >= AUD_LOG_CRITICAL && level <= log->level;
}

// A sink whose level is 0 takes nothing, since passes already rejects level-0 messages.
bool sinkTakes(const aud_log_t* log, aud_log_sink_t sink, aud_log_level_t level)
{
    return log->sink_levels[sink] >= level;
}

const char* stampFor(const aud_log_t* log, uint32_t bit, const char* stamp)
{
    return (log->timestamp_mask & bit) != 0 ? stamp : nullptr;
}

// Writes the optional stamp, the full level name and the text, then adds a newline when the text
// lacks one (an empty text becomes a bare line) and flushes after each message.
void writeStream(FILE* stream, const char* stamp, aud_log_level_t level, const char* text, size_t length)
{
    if (stamp != nullptr)
    {
        std::fputs(stamp, stream);
        std::fputc(' ', stream);
    }
    std::fputs(aud_log_level_name(level), stream);
    std::fputc(' ', stream);
    std::fwrite(text, 1, length, stream);
    if (length == 0 || text[length - 1] != '\n')
        std::fputc('\n', stream);
    std::fflush(stream);
}

int syslogPriority(aud_log_level_t level)
{
    // Critical to Debug map to one more than their number, which matches syslog's LOG_CRIT (2) to
    // LOG_DEBUG (7); for example, Warning 3 gives 4, LOG_WARNING.
    if (level >= AUD_LOG_CRITICAL && level <= AUD_LOG_DEBUG)
        return static_cast<int>(level) + 1;
    // Verbose is chatter below Debug, not an error.
    if (level == AUD_LOG_VERBOSE)
        return LOG_DEBUG;
    // Numbers past Verbose, which pass when the global level is set higher, are logged at LOG_ERR.
    return LOG_ERR;
}

void deliver(aud_log_t* log, aud_log_level_t level, const char* text, size_t length, const aud_time_t* wall_time);

template <size_t N>
void deliverReport(aud_log_t* log, aud_log_level_t level, const char (&report)[N], int n)
{
    // snprintf returns the length it wanted, so the length is clamped to what the array kept, N -
    // 1; a zero or negative result delivers nothing.
    if (n > 0)
        deliver(log, level, report, static_cast<size_t>(n) < N ? static_cast<size_t>(n) : N - 1, nullptr);
}

// A failed send is reported through the log itself; the report is formatted
// here, so the message still being delivered is left intact.
void reportNetworkFailure(aud_log_t* log, unsigned index, aud_error_t err)
{
    char report[512];
    int n;
    auto& dest = log->network[index];
    // A handle that is not a socket is given up for good: with its socket closed and its address
    // cleared, the destination stays off until it is set again.
    if (err == AUD_ERR_NOTSOCK)
    {
        const int fd = dest.socket;
        aud_sockaddr_clear(&dest.address);
        aud_socket_close(&dest.socket);
        n = std::snprintf(report, sizeof report,
                          "aud_log: bad network logging socket %d - network logging disabled: %s (%d)", fd,
                          aud_error_name(err), err);
        deliverReport(log, AUD_LOG_ERROR, report, n);
        return;
    }
    char where[64];
    aud_sockaddr_to_text(&dest.address, where, sizeof where);
    n = std::snprintf(report, sizeof report, "aud_log: network logging to %s (fd %d) failed: %s (%d)", where,
                      dest.socket, aud_error_name(err), err);
    const uint8_t family = dest.address.sa.family;
    // Clearing the address makes sendNetwork skip this destination while the report is delivered,
    // so the report cannot fail here again and recurse.
    aud_sockaddr_clear(&dest.address);
    deliverReport(log, AUD_LOG_NOTICE, report, n);
    dest.address.sa.family = family;
}

void sendNetwork(aud_log_t* log, unsigned index, const char* stamp, aud_log_level_t level, const char* text,
                 size_t length)
{
    auto& dest = log->network[index];
    if (dest.address.sa.family == AUD_AF_UNSET || dest.socket < 0)
        return;
    char datagram[AUD_LOG_DATAGRAM_MAX];
    size_t head = 0;
    if (stamp != nullptr)
    {
        std::memcpy(datagram, stamp, std::strlen(stamp));
        head = std::strlen(stamp);
        datagram[head++] = ' ';
    }
    // Only the first letter of the level name goes into a datagram.
    datagram[head++] = aud_log_level_name(level)[0];
    datagram[head++] = ' ';
    size_t offset = 0;
    // The header goes only into the first datagram, and longer text is split. For example, with no
    // stamp the header is 2 bytes, so 3000 bytes go out as 1456, 1458 and 86. An empty text still
    // sends one header-only datagram.
    do
    {
        const size_t room = sizeof datagram - head;
        const size_t part = length - offset < room ? length - offset : room;
        std::memcpy(datagram + head, text + offset, part);
        size_t size = head + part;
        const size_t wanted = size;
        aud_error_t err = aud_socket_sendto(dest.socket, datagram, &size, &dest.address);
        if (err == AUD_SUCCESS && size != wanted)
            err = AUD_ERR_FAULT;
        if (err != AUD_SUCCESS)
        {
            // A short send or an error drops the rest of the text.
            reportNetworkFailure(log, index, err);
            return;
        }
        offset += part;
        head = 0;
    } while (offset < length);
}

void deliver(aud_log_t* log, aud_log_level_t level, const char* text, size_t length, const aud_time_t* wall_time)
{
    if (!passes(log, level))
        return;
    char stamp[timestampLength + 1];
    const char* stampText = nullptr;
    // The stamp is characters 4 to 18 of the ctime text for wall_time, made once for all sinks; a
    // shorter text leaves every sink without a stamp.
    if (log->timestamp_mask != 0)
    {
        char full[AUD_CTIME_SIZE];
        aud_time_to_ctime(wall_time, full);
        if (std::strlen(full) >= 4 + timestampLength)
        {
            std::memcpy(stamp, full + 4, timestampLength);
            stamp[timestampLength] = '\0';
            stampText = stamp;
        }
    }
    if (sinkTakes(log, AUD_LOG_SINK_STDOUT, level))
        writeStream(stdout, stampFor(log, AUD_LOG_TIMESTAMP_STDOUT, stampText), level, text, length);
    if (sinkTakes(log, AUD_LOG_SINK_STDERR, level))
        writeStream(stderr, stampFor(log, AUD_LOG_TIMESTAMP_STDERR, stampText), level, text, length);
    if (log->file != nullptr && sinkTakes(log, AUD_LOG_SINK_FILE, level))
        writeStream(log->file, stampFor(log, AUD_LOG_TIMESTAMP_FILE, stampText), level, text, length);
    if (sinkTakes(log, AUD_LOG_SINK_NETWORK, level))
        for (unsigned i = 0; i < AUD_LOG_NETWORK_DESTINATIONS; ++i)
            sendNetwork(log, i, stampFor(log, AUD_LOG_TIMESTAMP_NETWORK, stampText), level, text, length);
    if (sinkTakes(log, AUD_LOG_SINK_SYSLOG, level))
        syslog(syslogPriority(level), "%s %.*s", aud_log_level_name(level), static_cast<int>(length), text);
    if (log->callback != nullptr && sinkTakes(log, AUD_LOG_SINK_CALLBACK, level))
        log->callback(log, stampFor(log, AUD_LOG_TIMESTAMP_CALLBACK, stampText), level, text, length);
}

} // namespace

aud_log_t* aud_log_new(void)
{
    // calloc leaves every level at None, so a new log delivers nothing. Sockets start at -1
    // because 0 is a valid descriptor.
    auto* log = static_cast<aud_log_t*>(std::calloc(1, sizeof(aud_log_t)));
    if (log == nullptr)
        return nullptr;
    log->timestamp_mask = AUD_LOG_TIMESTAMP_DEFAULT;
    for (auto& dest : log->network)
        dest.socket = -1;
    return log;
}

void aud_log_free(aud_log_t* log)
{
    if (log == nullptr)
        return;
    for (auto& dest : log->network)
        if (dest.socket >= 0)
            aud_socket_close(&dest.socket);
    if (!log->buffer_is_callers)
        std::free(log->buffer);
    std::free(log);
}

void aud_log_vprintf(aud_log_t* log, aud_log_level_t level, const char* format, va_list args)
{
    if (!passes(log, level) || format == nullptr)
        return;
    // The buffer is allocated on the first message that passes, not at creation; a caller's null
    // buffer drops every message.
    if (log->buffer == nullptr)
    {
        if (log->buffer_is_callers)
            return;
        log->buffer = static_cast<char*>(std::malloc(AUD_LOG_BUFFER_SIZE));
        if (log->buffer == nullptr)
            return;
        log->buffer_size = AUD_LOG_BUFFER_SIZE;
    }
    if (log->buffer_size == 0)
        return;
    const int n = std::vsnprintf(log->buffer, log->buffer_size, format, args);
    // An empty result or a formatting error delivers nothing.
    if (n <= 0)
        return;
    // vsnprintf reports the length it wanted; the sinks get what was kept.
    const size_t length = static_cast<size_t>(n) < log->buffer_size ? static_cast<size_t>(n) : log->buffer_size - 1;
    // A 20000-character message in a 16384-byte buffer reaches the sinks as 16383 characters.
    deliver(log, level, log->buffer, length, nullptr);
}

void aud_log_printf(aud_log_t* log, aud_log_level_t level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    aud_log_vprintf(log, level, format, args);
    va_end(args);
}

void aud_log(aud_log_t* log, aud_log_level_t level, const char* text, size_t length, const aud_time_t* wall_time)
{
    if (text == nullptr)
        return;
    // This path needs no buffer, so it still works after a null buffer was set.
    deliver(log, level, text, length, wall_time);
}

const char* aud_log_level_name(aud_log_level_t level)
{
    // The cast turns negative numbers into huge ones, so they also name Undef.
    const unsigned index = static_cast<unsigned>(level);
    return index < sizeof levelNames / sizeof levelNames[0] ? levelNames[index] : "Undef";
}

void aud_log_set_level(aud_log_t* log, aud_log_level_t level)
{
    if (log != nullptr)
        log->level = level;
}

void aud_log_set_sink_level(aud_log_t* log, aud_log_sink_t sink, aud_log_level_t level)
{
    if (log != nullptr && sink >= 0 && sink < AUD_LOG_SINK_COUNT)
        log->sink_levels[sink] = level;
}

void aud_log_set_timestamp_mask(aud_log_t* log, uint32_t mask)
{
    if (log != nullptr)
        log->timestamp_mask = mask;
}

void aud_log_set_file(aud_log_t* log, FILE* file)
{
    if (log != nullptr)
        log->file = file;
}

void aud_log_set_callback(aud_log_t* log, aud_log_fn callback, void* context)
{
    if (log == nullptr)
        return;
    log->callback = callback;
    log->callback_context = context;
}

void* aud_log_get_callback_context(const aud_log_t* log)
{
    return log != nullptr ? log->callback_context : nullptr;
}

void aud_log_set_buffer(aud_log_t* log, char* buffer, size_t size)
{
    if (log == nullptr)
        return;
    // Only a buffer allocated here is freed. From now on the buffer counts as the caller's, so
    // vprintf never allocates again, and a null buffer gets size 0.
    if (!log->buffer_is_callers)
        std::free(log->buffer);
    log->buffer = buffer;
    log->buffer_size = buffer != nullptr ? size : 0;
    log->buffer_is_callers = 1;
}

aud_error_t aud_log_set_network_destination(aud_log_t* log, unsigned index, const aud_sockaddr_t* address)
{
    if (log == nullptr || index >= AUD_LOG_NETWORK_DESTINATIONS)
        return AUD_ERR_INVALIDPARAMETER;
    auto& dest = log->network[index];
    // The old socket is closed and the address cleared before the new one is checked, so a
    // rejected call leaves the destination off.
    if (dest.socket >= 0)
        aud_socket_close(&dest.socket);
    aud_sockaddr_clear(&dest.address);
    if (address == nullptr)
        return AUD_SUCCESS;
    if (address->sa.family == AUD_AF_UNSET)
        return AUD_ERR_INVALIDPARAMETER;
    const aud_error_t err = aud_socket_open(&dest.socket, address->sa.family);
    if (err != AUD_SUCCESS)
        return err;
    // The address is stored only after the socket opens, so after a failed open the family stays
    // unset and sendNetwork skips this destination.
    dest.address = *address;
    return AUD_SUCCESS;
}
