#pragma once

// The log object of an environment: a global threshold, one level per sink
// (network, standard output, standard error, file, syslog, callback), a
// timestamp mask and a format buffer. Every level starts at None, and
// None means off: a new log object delivers nothing.

#include "weft/aud_error.h"
#include "weft/aud_sockaddr.h"
#include "weft/aud_time.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// A fixed underlying type: callers of the C interface may pass any level
// number, which names "Undef" past the last, and holding it is then defined.
typedef enum aud_log_level : int
{
    AUD_LOG_NONE = 0,
    AUD_LOG_CRITICAL = 1,
    AUD_LOG_ERROR = 2,
    AUD_LOG_WARNING = 3,
    AUD_LOG_NOTICE = 4,
    AUD_LOG_INFO = 5,
    AUD_LOG_DEBUG = 6,
    AUD_LOG_VERBOSE = 7
} aud_log_level_t;

typedef enum aud_log_sink
{
    AUD_LOG_SINK_NETWORK = 0,
    AUD_LOG_SINK_STDOUT = 1,
    AUD_LOG_SINK_STDERR = 2,
    AUD_LOG_SINK_FILE = 3,
    AUD_LOG_SINK_SYSLOG = 4,
    AUD_LOG_SINK_CALLBACK = 5,
    AUD_LOG_SINK_COUNT = 6
} aud_log_sink_t;

// Timestamp mask bits, one per sink.
#define AUD_LOG_TIMESTAMP_NETWORK 0x01u
#define AUD_LOG_TIMESTAMP_STDOUT 0x02u
#define AUD_LOG_TIMESTAMP_STDERR 0x04u
#define AUD_LOG_TIMESTAMP_FILE 0x08u
#define AUD_LOG_TIMESTAMP_SYSLOG 0x10u
#define AUD_LOG_TIMESTAMP_CALLBACK 0x20u
#define AUD_LOG_TIMESTAMP_DEFAULT 0x0eu

#define AUD_LOG_BUFFER_SIZE 16384
#define AUD_LOG_NETWORK_DESTINATIONS 2
#define AUD_LOG_DATAGRAM_MAX 1458

typedef struct aud_log aud_log_t;

// Receives the timestamp text (or null), the level and the text with its
// length (the text is terminated too).
typedef void (*aud_log_fn)(aud_log_t* log, const char* timestamp, aud_log_level_t level, const char* text,
                           size_t length);

struct aud_log
{
    aud_log_level_t level;
    aud_log_level_t sink_levels[AUD_LOG_SINK_COUNT];
    uint32_t timestamp_mask;
    FILE* file;
    struct
    {
        aud_sockaddr_t address;
        int socket;
    } network[AUD_LOG_NETWORK_DESTINATIONS];
    aud_log_fn callback;
    void* callback_context;
    char* buffer;
    size_t buffer_size;
    int buffer_is_callers;
};

aud_log_t* aud_log_new(void);
// Closes the destination sockets that are set and frees the buffer unless
// it is the caller's. Null is ignored. The file stream stays the caller's.
void aud_log_free(aud_log_t* log);

// Levels 1 to 7 pass when at or below the global level, and reach each
// sink whose level is at or above theirs.
void aud_log_printf(aud_log_t* log, aud_log_level_t level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void aud_log_vprintf(aud_log_t* log, aud_log_level_t level, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
// A preformatted text; the time (wall clock) stamps it, or now when null.
void aud_log(aud_log_t* log, aud_log_level_t level, const char* text, size_t length, const aud_time_t* wall_time);

// "None" to "Verbose"; "Undef" for 8 or more.
const char* aud_log_level_name(aud_log_level_t level);

// Settings. Nothing in this system changes the defaults; they exist for
// diagnostics and tests.
void aud_log_set_level(aud_log_t* log, aud_log_level_t level);
void aud_log_set_sink_level(aud_log_t* log, aud_log_sink_t sink, aud_log_level_t level);
void aud_log_set_timestamp_mask(aud_log_t* log, uint32_t mask);
void aud_log_set_file(aud_log_t* log, FILE* file);
void aud_log_set_callback(aud_log_t* log, aud_log_fn callback, void* context);
void* aud_log_get_callback_context(const aud_log_t* log);
// A buffer that belongs to the caller (never allocated or freed here);
// null drops every message.
void aud_log_set_buffer(aud_log_t* log, char* buffer, size_t size);
// Sets (address) or clears (null) a network destination, opening or
// closing its datagram socket.
aud_error_t aud_log_set_network_destination(aud_log_t* log, unsigned index, const aud_sockaddr_t* address);
