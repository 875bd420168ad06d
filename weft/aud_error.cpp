/*
 * Maps library error codes to names and messages through a table ordered by code. It also renders
 * codes into caller buffers, translates errno values into codes through a second table, and gives
 * each thread its own strerror text. aud_error_format reads the calling thread's current errno for
 * the SYSTEM code, so it has to run before anything else can change errno.
 */
#include "weft/aud_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{

// One row per code: the code, its upper-case name and its lower-case message.
struct ErrorRow
{
    aud_error_t code;
    const char* name;
    const char* message;
};

// In code order; the lookups search it by code, so the end row stops them.
const ErrorRow errorTable[] = {
    { AUD_SUCCESS, "SUCCESS", "success" },
    { AUD_ERR_DONE, "DONE", "operation done" },
    { AUD_ERR_SYSTEM, "SYSTEM", "system-specific error" },
    { AUD_ERR_INVALIDPARAMETER, "INVALIDPARAMETER", "invalid parameter" },
    { AUD_ERR_INVALIDDATA, "INVALIDDATA", "invalid data" },
    { AUD_ERR_INVALIDSTATE, "INVALIDSTATE", "invalid state" },
    { AUD_ERR_NOMEMORY, "NOMEMORY", "out of memory" },
    { AUD_ERR_INTERRUPTED, "INTERRUPTED", "interrupted" },
    { AUD_ERR_TRUNCATED, "TRUNCATED", "message truncated" },
    { AUD_ERR_NOTSUPPORTED, "NOTSUPPORTED", "operation not supported" },
    { AUD_ERR_TIMEDOUT, "TIMEDOUT", "operation timed out" },
    { AUD_ERR_NOTFOUND, "NOTFOUND", "object or item not found" },
    { AUD_ERR_DNSSDFAIL, "DNSSDFAIL", "DNS-SD system failed" },
    { AUD_ERR_RANGE, "RANGE", "data out of range" },
    { AUD_ERR_POLICY, "POLICY", "administrative policy violation" },
    { AUD_ERR_VERSION, "VERSION", "unsupported version" },
    { AUD_ERR_CANCELLED, "CANCELLED", "operation was cancelled" },
    { AUD_ERR_CLOSING, "CLOSING", "resource is closing" },
    { AUD_ERR_ACCES, "ACCES", "access" },
    { AUD_ERR_ADDRINUSE, "ADDRINUSE", "address in use" },
    { AUD_ERR_ADDRNOTAVAIL, "ADDRNOTAVAIL", "address not available" },
    { AUD_ERR_AFNOSUPPORT, "AFNOSUPPORT", "address family not supported" },
    { AUD_ERR_ALREADY, "ALREADY", "operation already in progress" },
    { AUD_ERR_BADF, "BADF", "bad file" },
    { AUD_ERR_CONNABORTED, "CONNABORTED", "connection aborted" },
    { AUD_ERR_CONNREFUSED, "CONNREFUSED", "connection refused" },
    { AUD_ERR_CONNRESET, "CONNRESET", "connection reset" },
    { AUD_ERR_DESTADDRREQ, "DESTADDRREQ", "destination address required" },
    { AUD_ERR_FAULT, "FAULT", "fault" },
    { AUD_ERR_HOSTUNREACH, "HOSTUNREACH", "host unreachable" },
    { AUD_ERR_INPROGRESS, "INPROGRESS", "operation in progress" },
    { AUD_ERR_ISCONN, "ISCONN", "socket already connected" },
    { AUD_ERR_MFILE, "MFILE", "too many open files" },
    { AUD_ERR_MSGSIZE, "MSGSIZE", "message too long" },
    { AUD_ERR_NETDOWN, "NETDOWN", "network down" },
    { AUD_ERR_NETRESET, "NETRESET", "network reset" },
    { AUD_ERR_NETUNREACH, "NETUNREACH", "network unreachable" },
    { AUD_ERR_NOBUFS, "NOBUFS", "no buffers" },
    { AUD_ERR_NODATA, "NODATA", "no data" },
    { AUD_ERR_NODEV, "NODEV", "no such device" },
    { AUD_ERR_NOPROTOOPT, "NOPROTOOPT", "protocol not available" },
    { AUD_ERR_NORECOVERY, "NORECOVERY", "non-recoverable error" },
    { AUD_ERR_NOTCONN, "NOTCONN", "not connected" },
    { AUD_ERR_NOTINITIALISED, "NOTINITIALISED", "not initialised" },
    { AUD_ERR_NOTSOCK, "NOTSOCK", "not a socket" },
    { AUD_ERR_PROTONOSUPPORT, "PROTONOSUPPORT", "unsupported protocol" },
    { AUD_ERR_PROTOTYPE, "PROTOTYPE", "wrong protocol type for socket" },
    { AUD_ERR_SHUTDOWN, "SHUTDOWN", "socket has shut down" },
    { AUD_ERR_SOCKTNOSUPPORT, "SOCKTNOSUPPORT", "socket type not supported" },
    { AUD_ERR_TRYAGAIN, "TRYAGAIN", "try again" },
    { AUD_ERR_NOTRUNNING, "NOTRUNNING", "not running" },
    { AUD_ERR_BANDWIDTH_EXCEEDED, "BANDWIDTH_EXCEEDED", "bandwidth exceeded" },
    { AUD_ERR_COUNT, nullptr, nullptr },
};

const ErrorRow* findRow(aud_error_t code)
{
    // The search is linear and stops at the end row by its null name, not by AUD_ERR_COUNT. A
    // negative code, or AUD_ERR_COUNT and above, finds nothing.
    for (const ErrorRow* row = errorTable; row->name != nullptr; ++row)
        if (row->code == code)
            return row;
    return nullptr;
}

// Maps one system error number to a library code. Several numbers can share a code: EPERM and
// EACCES both give ACCES, and EALREADY and EEXIST both give ALREADY.
struct ErrnoRow
{
    int err;
    aud_error_t code;
};

// Searched in order; the first matching errno gives the code. On Linux
// ENOTSUP and EOPNOTSUPP are the same number, so both map to NOTSUPPORTED
// (and EWOULDBLOCK, being EAGAIN, to TIMEDOUT).
const ErrnoRow errnoTable[] = {
    { EINVAL, AUD_ERR_INVALIDPARAMETER },
    { ENOMEM, AUD_ERR_NOMEMORY },
    { EINTR, AUD_ERR_INTERRUPTED },
    { ENOTSUP, AUD_ERR_NOTSUPPORTED },
    { ETIMEDOUT, AUD_ERR_TIMEDOUT },
    { EAGAIN, AUD_ERR_TIMEDOUT },
    { ENOENT, AUD_ERR_NOTFOUND },
    { ERANGE, AUD_ERR_RANGE },
    { EPERM, AUD_ERR_ACCES },
    { EACCES, AUD_ERR_ACCES },
    { EADDRINUSE, AUD_ERR_ADDRINUSE },
    { EADDRNOTAVAIL, AUD_ERR_ADDRNOTAVAIL },
    { EAFNOSUPPORT, AUD_ERR_AFNOSUPPORT },
    { EALREADY, AUD_ERR_ALREADY },
    { EEXIST, AUD_ERR_ALREADY },
    { EBADF, AUD_ERR_BADF },
    { ECONNABORTED, AUD_ERR_CONNABORTED },
    { ECONNREFUSED, AUD_ERR_CONNREFUSED },
    { ECONNRESET, AUD_ERR_CONNRESET },
    { EDESTADDRREQ, AUD_ERR_DESTADDRREQ },
    { EHOSTUNREACH, AUD_ERR_HOSTUNREACH },
    { EINPROGRESS, AUD_ERR_INPROGRESS },
    { EISCONN, AUD_ERR_ISCONN },
    { EMFILE, AUD_ERR_MFILE },
    { EMSGSIZE, AUD_ERR_MSGSIZE },
    { ENETDOWN, AUD_ERR_NETDOWN },
    { ENETRESET, AUD_ERR_NETRESET },
    { ENETUNREACH, AUD_ERR_NETUNREACH },
    { ENOBUFS, AUD_ERR_NOBUFS },
    { ENODATA, AUD_ERR_NODATA },
    { ENODEV, AUD_ERR_NODEV },
    { ENOPROTOOPT, AUD_ERR_NOPROTOOPT },
    { ENOTCONN, AUD_ERR_NOTCONN },
    { ENOTSOCK, AUD_ERR_NOTSOCK },
    { EPROTONOSUPPORT, AUD_ERR_PROTONOSUPPORT },
    { EPROTOTYPE, AUD_ERR_PROTOTYPE },
    { ESHUTDOWN, AUD_ERR_SHUTDOWN },
    { ESOCKTNOSUPPORT, AUD_ERR_SOCKTNOSUPPORT },
    { EFAULT, AUD_ERR_FAULT },
};

} // namespace

const char* aud_error_name(aud_error_t code)
{
    const ErrorRow* row = findRow(code);
    // A code outside the table gives null, so a caller printing the name must check it first.
    return row != nullptr ? row->name : nullptr;
}

const char* aud_error_description(aud_error_t code)
{
    const ErrorRow* row = findRow(code);
    return row != nullptr ? row->message : nullptr;
}

char* aud_error_format(aud_error_t code, char* buffer)
{
    if (buffer == nullptr)
        return nullptr;
    // Success gets the bare word, with no code suffix.
    if (code == AUD_SUCCESS)
    {
        std::snprintf(buffer, AUD_ERROR_TEXT_SIZE, "success");
        return buffer;
    }
    if (code == AUD_ERR_SYSTEM)
    {
        // The SYSTEM code carries no number of its own, so the text reports the calling thread's
        // errno as it is now. With errno 13 the suffix reads "(0x000d)".
        const int err = errno;
        std::snprintf(buffer, AUD_ERROR_TEXT_SIZE, "System error: %s: (0x%04x)", aud_errno_text(err),
                      static_cast<unsigned>(err));
        return buffer;
    }
    const ErrorRow* row = findRow(code);
    // Code 99 gives "unknown error: (0x0063)". Code 3 gives "invalid parameter:
    // (0x0003=INVALIDPARAMETER)". %04x pads to at least four hex digits, and a negative code
    // printed as unsigned shows eight, such as 0xffffffff for −1.
    if (row == nullptr)
        std::snprintf(buffer, AUD_ERROR_TEXT_SIZE, "unknown error: (0x%04x)", static_cast<unsigned>(code));
    else
        std::snprintf(buffer, AUD_ERROR_TEXT_SIZE, "%s: (0x%04x=%s)", row->message, static_cast<unsigned>(code),
                      row->name);
    return buffer;
}

aud_error_t aud_error_from_errno(int err)
{
    // Zero means no error, so it maps to success without a search.
    if (err == 0)
        return AUD_SUCCESS;
    // The first match wins. EAGAIN maps to TIMEDOUT; TRYAGAIN is never produced here because no
    // row maps to it.
    for (const ErrnoRow& row : errnoTable)
        if (row.err == err)
            return row.code;
    // The errno number itself is lost here. A later aud_error_format of SYSTEM prints whatever
    // errno holds at that moment.
    return AUD_ERR_SYSTEM;
}

int aud_errno_get(void)
{
    return errno;
}

const char* aud_errno_text(int err)
{
    // strerror is not thread-safe; the library runs on whichever thread
    // pumps it, so keep one buffer per thread.
    thread_local char text[256];
    // strerror_r may set errno for a number it does not know. Saving and restoring errno leaves
    // the caller's value as it was.
    const int saved = errno;
    // This is the GNU form of strerror_r, which returns a char* that may point at a static string
    // instead of the buffer, so the returned pointer is what must be used. The text stays valid
    // until the same thread calls again.
    const char* result = strerror_r(err, text, sizeof text);
    errno = saved;
    return result;
}
