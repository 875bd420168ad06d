/*
 * Builds, converts, compares and prints the library's own address records, which hold either an
 * IPv4 address and port or a local-domain path behind a shared length and family byte. Each IPv4
 * constructor and IPv4 input to from_native goes through setInet, so those records are zeroed and
 * carry the same length byte. Local records are filled by aud_sockaddr_set_local_path after
 * aud_sockaddr_init_local marks the family. aud_sockaddr_to_native and aud_sockaddr_from_native
 * bridge to the system's sockaddr structures, and resolving passes its answer through from_native
 * too. Several failure paths reset the family to unset so the record is then rejected by the
 * family checks elsewhere.
 */
#include "weft/aud_sockaddr.h"

#include "weft/aud_util.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

// Unset is a caller error (INVALIDPARAMETER) while any other non-IPv4 family is NOTSUPPORTED.
aud_error_t checkInetFamily(int family)
{
    if (family == AUD_AF_UNSET)
        return AUD_ERR_INVALIDPARAMETER;
    if (family != AUD_AF_INET)
        return AUD_ERR_NOTSUPPORTED;
    return AUD_SUCCESS;
}

// Zeroing the whole union first keeps the eight padding bytes and any stale local path out of the
// record. The port arrives in host order and is stored in network order; net_addr is stored
// unchanged because it is already in network order.
void setInet(aud_sockaddr_t* address, uint32_t net_addr, uint16_t port)
{
    std::memset(address, 0, sizeof *address);
    address->in.len = AUD_SOCKADDR_INET_LEN;
    address->in.family = AUD_AF_INET;
    address->in.port = htons(port);
    address->in.addr = net_addr;
}

// The address-family and no-data codes exist only on some systems, hence the guards; any unlisted
// code, including the system-error code, falls back to errno.
aud_error_t resolverError(int rc)
{
    switch (rc)
    {
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
        return AUD_ERR_NODATA;
    case EAI_AGAIN:
        return AUD_ERR_TRYAGAIN;
    case EAI_BADFLAGS:
        return AUD_ERR_INVALIDPARAMETER;
    case EAI_FAIL:
        return AUD_ERR_FAULT;
    case EAI_FAMILY:
    case EAI_SOCKTYPE:
        return AUD_ERR_NOTSUPPORTED;
    case EAI_MEMORY:
        return AUD_ERR_NOMEMORY;
    case EAI_NONAME:
    case EAI_SERVICE:
        return AUD_ERR_NOTFOUND;
    default:
        return aud_error_from_errno(errno);
    }
}

} // namespace

// Null reads as unset, so callers can test the family without a separate null check.
uint8_t aud_sockaddr_get_family(const aud_sockaddr_t* address)
{
    return address != nullptr ? address->sa.family : static_cast<uint8_t>(AUD_AF_UNSET);
}

// Only the family byte is reset; the rest is left as it was, which is enough because the accessors
// here key off the family.
void aud_sockaddr_clear(aud_sockaddr_t* address)
{
    if (address != nullptr)
        address->sa.family = AUD_AF_UNSET;
}

// At least one of host and service is needed, as getaddrinfo requires. An unset family searches
// any family, but the loop below keeps only IPv4 answers, so a name with only IPv6 records gives
// NODATA.
aud_error_t aud_sockaddr_resolve(aud_sockaddr_t* out, int family, const char* host, const char* service)
{
    if (out == nullptr || (host == nullptr && service == nullptr))
        return AUD_ERR_INVALIDPARAMETER;
    if (family != AUD_AF_UNSET && family != AUD_AF_INET)
        return AUD_ERR_NOTSUPPORTED;
    addrinfo hints {};
    hints.ai_family = family == AUD_AF_INET ? AF_INET : AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    addrinfo* answers = nullptr;
    const int rc = getaddrinfo(host, service, &hints, &answers);
    if (rc != 0)
        return resolverError(rc);
    // Only an IPv4 answer fits the callers' addresses.
    aud_error_t result = AUD_ERR_NODATA;
    // Takes the first IPv4 answer long enough to be a sockaddr_in: answers IPv6 then IPv4 yield
    // the IPv4 one. The result is copied into out before freeaddrinfo releases the list.
    for (const addrinfo* a = answers; a != nullptr; a = a->ai_next)
    {
        if (a->ai_family == AF_INET && a->ai_addr != nullptr && a->ai_addrlen >= sizeof(sockaddr_in))
        {
            result = aud_sockaddr_from_native(out, a->ai_addr, static_cast<unsigned>(a->ai_addrlen));
            break;
        }
    }
    freeaddrinfo(answers);
    return result;
}

// A null or unparsable text gives INVALIDPARAMETER and leaves the address with its family unset.
aud_error_t aud_sockaddr_init_text(aud_sockaddr_t* address, int family, const char* text, uint16_t port)
{
    if (address == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    const aud_error_t familyCheck = checkInetFamily(family);
    if (familyCheck != AUD_SUCCESS)
        return familyCheck;
    uint32_t net_addr = 0;
    if (aud_inet_parse(text, &net_addr) != AUD_SUCCESS)
    {
        aud_sockaddr_clear(address);
        return AUD_ERR_INVALIDPARAMETER;
    }
    setInet(address, net_addr, port);
    return AUD_SUCCESS;
}

aud_error_t aud_sockaddr_init_any(aud_sockaddr_t* address, int family, uint16_t port)
{
    if (address == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    const aud_error_t familyCheck = checkInetFamily(family);
    if (familyCheck != AUD_SUCCESS)
        return familyCheck;
    setInet(address, htonl(INADDR_ANY), port);
    return AUD_SUCCESS;
}

aud_error_t aud_sockaddr_init_inet(aud_sockaddr_t* address, uint32_t net_addr, uint16_t port)
{
    if (address == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    setInet(address, net_addr, port);
    return AUD_SUCCESS;
}

aud_error_t aud_sockaddr_init_in_addr(aud_sockaddr_t* address, const uint32_t* net_addr, uint16_t port)
{
    if (address == nullptr || net_addr == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    setInet(address, *net_addr, port);
    return AUD_SUCCESS;
}

aud_error_t aud_sockaddr_init_local(aud_sockaddr_t* address, const char* path)
{
    if (address == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    std::memset(address, 0, sizeof *address);
    address->local.family = AUD_AF_LOCAL;
    return aud_sockaddr_set_local_path(address, path);
}

// Accepts only a record already marked local, which is why aud_sockaddr_init_local sets the family
// before calling here. The path is assembled in a stack buffer sized for a 4096-byte working
// directory plus a maximal path, slash and terminator, and only then checked against the
// 103-character limit. Every failure clears the family.
aud_error_t aud_sockaddr_set_local_path(aud_sockaddr_t* address, const char* path)
{
    if (address == nullptr || address->sa.family != AUD_AF_LOCAL)
        return AUD_ERR_INVALIDPARAMETER;
    char full[4096 + AUD_SOCKADDR_PATH_MAX + 2];
    if (path == nullptr || path[0] == '\0')
    {
        // A null or empty path asks for a fresh unique name in /tmp; the file is created and
        // closed there, so the path names an existing file.
        const aud_error_t made = aud_socket_make_temp_path("/tmp", full, sizeof full);
        if (made != AUD_SUCCESS)
        {
            aud_sockaddr_clear(address);
            return made;
        }
    }
    else if (path[0] == '/')
    {
        if (aud_strlcpy(full, path, sizeof full) >= sizeof full)
        {
            aud_sockaddr_clear(address);
            return AUD_ERR_TRUNCATED;
        }
    }
    else
    {
        // getcwd writes at most the first 4096 bytes, and the forced terminator at index 4096
        // makes the append start from a terminated string. Working directory "/srv" and path "ctl"
        // become "/srv/ctl".
        if (getcwd(full, 4096) == nullptr)
        {
            const aud_error_t err = aud_error_from_errno(errno);
            aud_sockaddr_clear(address);
            return err;
        }
        full[4096] = '\0';
        if (aud_string_append_list(full, sizeof full, "/", path, nullptr) >= sizeof full)
        {
            aud_sockaddr_clear(address);
            return AUD_ERR_TRUNCATED;
        }
    }
    const size_t len = std::strlen(full);
    if (len > AUD_SOCKADDR_PATH_MAX)
    {
        // A cut path would name another file: never bind or unlink it.
        aud_sockaddr_clear(address);
        return AUD_ERR_TRUNCATED;
    }
    // Zeroing the path array first keeps the path terminated and removes the tail of an earlier,
    // longer path.
    std::memset(address->local.path, 0, sizeof address->local.path);
    std::memcpy(address->local.path, full, len);
    // Counts the length and family bytes, the path and its terminator: a 12-character path gives
    // 15, and the 103-character limit keeps it at most 106, within a uint8_t.
    address->local.len = static_cast<uint8_t>(len + 3);
    address->local.family = AUD_AF_LOCAL;
    return AUD_SUCCESS;
}

// The pointer aims into the record itself, so its text changes whenever the record is rewritten.
const char* aud_sockaddr_get_local_path(const aud_sockaddr_t* address)
{
    if (address == nullptr || address->sa.family != AUD_AF_LOCAL)
        return nullptr;
    return address->local.path;
}

// Only IPv4 records have a port; the value is stored in network order.
aud_error_t aud_sockaddr_set_port(aud_sockaddr_t* address, uint16_t port)
{
    if (address == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    if (address->sa.family != AUD_AF_INET)
        return AUD_ERR_AFNOSUPPORT;
    address->in.port = htons(port);
    return AUD_SUCCESS;
}

uint16_t aud_sockaddr_get_port(const aud_sockaddr_t* address)
{
    if (address == nullptr || address->sa.family != AUD_AF_INET)
        return 0;
    return ntohs(address->in.port);
}

int aud_inet_is_multicast(uint32_t net_addr)
{
    const uint32_t first = ntohl(net_addr) >> 24;
    return first >= 224 && first <= 239 ? 1 : 0;
}

int aud_sockaddr_is_multicast(const aud_sockaddr_t* address)
{
    if (address == nullptr || address->sa.family != AUD_AF_INET)
        return 0;
    return aud_inet_is_multicast(address->in.addr);
}

int aud_sockaddr_equal(const aud_sockaddr_t* a, const aud_sockaddr_t* b)
{
    // Field by field: a length byte from the outside must not steer a
    // byte comparison past the record.
    if (a == nullptr || b == nullptr || a->sa.family == AUD_AF_UNSET || a->sa.family != b->sa.family)
        return 0;
    if (a->sa.family == AUD_AF_INET)
        return a->in.addr == b->in.addr && a->in.port == b->in.port ? 1 : 0;
    // The comparison is bounded by the array size, so an unterminated path stops at its last byte;
    // two unset records are not equal.
    if (a->sa.family == AUD_AF_LOCAL)
        return strncmp(a->local.path, b->local.path, sizeof a->local.path) == 0 ? 1 : 0;
    return 0;
}

// An empty string is written first so every early return still yields terminated text; a buffer
// under AUD_INET_TEXT_SIZE gets nothing, even for a short local path.
char* aud_sockaddr_to_text(const aud_sockaddr_t* address, char* buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
        return buffer;
    buffer[0] = '\0';
    if (address == nullptr || size < AUD_INET_TEXT_SIZE)
        return buffer;
    if (address->sa.family == AUD_AF_LOCAL)
    {
        // A one-longer copy with its own terminator bounds the output even when all 103 path bytes
        // are used without a terminator.
        char path[AUD_SOCKADDR_PATH_MAX + 1];
        std::memcpy(path, address->local.path, AUD_SOCKADDR_PATH_MAX);
        path[AUD_SOCKADDR_PATH_MAX] = '\0';
        aud_strlcpy(buffer, path, size);
    }
    else if (address->sa.family == AUD_AF_INET)
    {
        char dotted[AUD_INET_TEXT_SIZE];
        aud_inet_to_text(address->in.addr, dotted, sizeof dotted);
        std::snprintf(buffer, size, "%s:%u (len=%u)", dotted, static_cast<unsigned>(ntohs(address->in.port)),
                      static_cast<unsigned>(address->in.len));
    }
    return buffer;
}

// inet_aton also accepts shortened forms such as "127.1"; the result stays in network order.
aud_error_t aud_inet_parse(const char* text, uint32_t* net_addr)
{
    if (text == nullptr || net_addr == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    in_addr a {};
    if (inet_aton(text, &a) == 0)
        return AUD_ERR_INVALIDPARAMETER;
    *net_addr = a.s_addr;
    return AUD_SUCCESS;
}

// The longest dotted address plus terminator needs 16 bytes, so smaller buffers are refused before
// inet_ntop.
char* aud_inet_to_text(uint32_t net_addr, char* buffer, size_t size)
{
    if (buffer == nullptr || size < AUD_INET_TEXT_SIZE)
        return nullptr;
    in_addr a {};
    a.s_addr = net_addr;
    if (inet_ntop(AF_INET, &a, buffer, static_cast<socklen_t>(size)) == nullptr)
        return nullptr;
    return buffer;
}

// The size check reserves "/sXXXXXX" and the terminator, 9 bytes beyond the directory: "/tmp"
// needs 13. mkstemp rewrites the six X's in the buffer and creates the file; only the descriptor
// is closed, so the file stays. Any mkstemp failure is reported as NODATA.
aud_error_t aud_socket_make_temp_path(const char* directory, char* buffer, size_t size)
{
    if (directory == nullptr || directory[0] == '\0' || buffer == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    if (size < std::strlen(directory) + 9)
        return AUD_ERR_NOBUFS;
    std::snprintf(buffer, size, "%s/sXXXXXX", directory);
    const int fd = mkstemp(buffer);
    if (fd < 0)
        return AUD_ERR_NODATA;
    close(fd);
    return AUD_SUCCESS;
}

// The output is zeroed first so padding and unused path bytes are zero. Port and address are
// copied as is since both sides keep network order. For local addresses the length is the offset
// of sun_path plus the path and its terminator, not the whole structure.
aud_error_t aud_sockaddr_to_native(const aud_sockaddr_t* address, sockaddr_storage* out, unsigned* out_len)
{
    if (address == nullptr || out == nullptr || out_len == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    std::memset(out, 0, sizeof *out);
    if (address->sa.family == AUD_AF_INET)
    {
        auto* in = reinterpret_cast<sockaddr_in*>(out);
        in->sin_family = AF_INET;
        in->sin_port = address->in.port;
        in->sin_addr.s_addr = address->in.addr;
        *out_len = sizeof(sockaddr_in);
        return AUD_SUCCESS;
    }
    if (address->sa.family == AUD_AF_LOCAL)
    {
        auto* un = reinterpret_cast<sockaddr_un*>(out);
        un->sun_family = AF_UNIX;
        // strnlen stops at 103 characters, so the terminator written after the path lies inside
        // sun_path.
        const size_t len = strnlen(address->local.path, AUD_SOCKADDR_PATH_MAX);
        std::memcpy(un->sun_path, address->local.path, len);
        un->sun_path[len] = '\0';
        *out_len = static_cast<unsigned>(offsetof(sockaddr_un, sun_path) + len + 1);
        return AUD_SUCCESS;
    }
    return AUD_ERR_INVALIDPARAMETER;
}

// At least the family field must be present. IPv4 input is copied into a local sockaddr_in before
// its fields are read, so they come from an aligned copy.
aud_error_t aud_sockaddr_from_native(aud_sockaddr_t* address, const sockaddr* in, unsigned in_len)
{
    if (address == nullptr || in == nullptr || in_len < sizeof(sa_family_t))
        return AUD_ERR_INVALIDPARAMETER;
    if (in->sa_family == AF_INET)
    {
        if (in_len < sizeof(sockaddr_in))
            return AUD_ERR_INVALIDPARAMETER;
        sockaddr_in sin {};
        std::memcpy(&sin, in, sizeof sin);
        setInet(address, sin.sin_addr.s_addr, ntohs(sin.sin_port));
        return AUD_SUCCESS;
    }
    if (in->sa_family == AF_UNIX)
    {
        // Only in_len bytes are copied, and room is how many of them belong to sun_path, so
        // strnlen never reads beyond what was supplied; input holding just the family gives an
        // empty path. Paths over 103 characters give TRUNCATED and leave the record untouched.
        sockaddr_un un {};
        std::memcpy(&un, in, in_len < sizeof un ? in_len : sizeof un);
        const size_t room = in_len > offsetof(sockaddr_un, sun_path) ? in_len - offsetof(sockaddr_un, sun_path) : 0;
        size_t len = strnlen(un.sun_path, room < sizeof un.sun_path ? room : sizeof un.sun_path);
        if (len > AUD_SOCKADDR_PATH_MAX)
            return AUD_ERR_TRUNCATED;
        std::memset(address, 0, sizeof *address);
        address->local.family = AUD_AF_LOCAL;
        std::memcpy(address->local.path, un.sun_path, len);
        address->local.len = static_cast<uint8_t>(len + 3);
        return AUD_SUCCESS;
    }
    return AUD_ERR_AFNOSUPPORT;
}
