#pragma once

// Error codes of the Weft control library. Every operation that can fail
// returns one; 0 is success.

#include <cstdint>

typedef int32_t aud_error_t;

enum : aud_error_t
{
    AUD_SUCCESS = 0,
    AUD_ERR_DONE = 1,
    AUD_ERR_SYSTEM = 2,
    AUD_ERR_INVALIDPARAMETER = 3,
    AUD_ERR_INVALIDDATA = 4,
    AUD_ERR_INVALIDSTATE = 5,
    AUD_ERR_NOMEMORY = 6,
    AUD_ERR_INTERRUPTED = 7,
    AUD_ERR_TRUNCATED = 8,
    AUD_ERR_NOTSUPPORTED = 9,
    AUD_ERR_TIMEDOUT = 10,
    AUD_ERR_NOTFOUND = 11,
    AUD_ERR_DNSSDFAIL = 12,
    AUD_ERR_RANGE = 13,
    AUD_ERR_POLICY = 14,
    AUD_ERR_VERSION = 15,
    AUD_ERR_CANCELLED = 16,
    AUD_ERR_CLOSING = 17,
    AUD_ERR_ACCES = 18,
    AUD_ERR_ADDRINUSE = 19,
    AUD_ERR_ADDRNOTAVAIL = 20,
    AUD_ERR_AFNOSUPPORT = 21,
    AUD_ERR_ALREADY = 22,
    AUD_ERR_BADF = 23,
    AUD_ERR_CONNABORTED = 24,
    AUD_ERR_CONNREFUSED = 25,
    AUD_ERR_CONNRESET = 26,
    AUD_ERR_DESTADDRREQ = 27,
    AUD_ERR_FAULT = 28,
    AUD_ERR_HOSTUNREACH = 29,
    AUD_ERR_INPROGRESS = 30,
    AUD_ERR_ISCONN = 31,
    AUD_ERR_MFILE = 32,
    AUD_ERR_MSGSIZE = 33,
    AUD_ERR_NETDOWN = 34,
    AUD_ERR_NETRESET = 35,
    AUD_ERR_NETUNREACH = 36,
    AUD_ERR_NOBUFS = 37,
    AUD_ERR_NODATA = 38,
    AUD_ERR_NODEV = 39,
    AUD_ERR_NOPROTOOPT = 40,
    AUD_ERR_NORECOVERY = 41,
    AUD_ERR_NOTCONN = 42,
    AUD_ERR_NOTINITIALISED = 43,
    AUD_ERR_NOTSOCK = 44,
    AUD_ERR_PROTONOSUPPORT = 45,
    AUD_ERR_PROTOTYPE = 46,
    AUD_ERR_SHUTDOWN = 47,
    AUD_ERR_SOCKTNOSUPPORT = 48,
    AUD_ERR_TRYAGAIN = 49,
    AUD_ERR_NOTRUNNING = 50,
    AUD_ERR_BANDWIDTH_EXCEEDED = 51,
    // One past the last code: the end row of the table.
    AUD_ERR_COUNT = 52
};

// Size of the buffer that aud_error_format fills.
#define AUD_ERROR_TEXT_SIZE 513

// The code's name ("INVALIDPARAMETER"), or null outside the table.
const char* aud_error_name(aud_error_t code);
// The code's message ("invalid parameter"), or null outside the table.
const char* aud_error_description(aud_error_t code);
// Fills a buffer of at least AUD_ERROR_TEXT_SIZE bytes and returns it:
// "success", "System error: <errno text>: (0x<errno>)" for SYSTEM,
// "<message>: (0x<code>=<name>)" otherwise, "unknown error: (0x<code>)"
// for a code outside the table.
char* aud_error_format(aud_error_t code, char* buffer);
// Maps a system error number; 0 gives SUCCESS, an unlisted one SYSTEM.
aud_error_t aud_error_from_errno(int err);

// The calling thread's errno and the system's text for an error number.
int aud_errno_get(void);
const char* aud_errno_text(int err);
