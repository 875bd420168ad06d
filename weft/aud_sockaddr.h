#pragma once

// Socket addresses of the Weft control library: IPv4 and local-domain
// (datagram) addresses in a BSD-style layout of our own, with a length
// byte. They are converted to the system's form at every system call.

#include "weft/aud_error.h"

#include <cstddef>
#include <cstdint>

struct sockaddr;
struct sockaddr_storage;

enum : uint8_t
{
    AUD_AF_UNSET = 0,
    AUD_AF_LOCAL = 1,
    AUD_AF_INET = 2
};

#define AUD_SOCKADDR_INET_LEN 16
#define AUD_SOCKADDR_PATH_MAX 103
#define AUD_INET_TEXT_SIZE 16

// All three views share the first two bytes (length, family).
typedef union aud_sockaddr
{
    struct
    {
        uint8_t len;
        uint8_t family;
    } sa;
    struct
    {
        uint8_t len;
        uint8_t family;
        uint16_t port; // network order
        uint32_t addr; // network order
        uint8_t zero[8];
    } in;
    struct
    {
        uint8_t len;
        uint8_t family;
        char path[AUD_SOCKADDR_PATH_MAX + 1];
    } local;
} aud_sockaddr_t;

// Family of an address (AUD_AF_UNSET for null); clearing zeroes only it.
uint8_t aud_sockaddr_get_family(const aud_sockaddr_t* address);
void aud_sockaddr_clear(aud_sockaddr_t* address);

// Getaddrinfo for a datagram (UDP) socket; only IPv4 answers are taken.
aud_error_t aud_sockaddr_resolve(aud_sockaddr_t* out, int family, const char* host, const char* service);
// IPv4 from dotted text (as inet_aton reads it) or the any-address; the
// family must be AUD_AF_INET (INVALIDPARAMETER for 0, NOTSUPPORTED else).
// The port is in host order.
aud_error_t aud_sockaddr_init_text(aud_sockaddr_t* address, int family, const char* text, uint16_t port);
aud_error_t aud_sockaddr_init_any(aud_sockaddr_t* address, int family, uint16_t port);
// IPv4 from a network-order address; the port is in host order.
aud_error_t aud_sockaddr_init_inet(aud_sockaddr_t* address, uint32_t net_addr, uint16_t port);
aud_error_t aud_sockaddr_init_in_addr(aud_sockaddr_t* address, const uint32_t* net_addr, uint16_t port);
// Local-domain address: an absolute path, a path relative to the working
// directory, or a new unique file in /tmp for a null or empty path.
// TRUNCATED (address left unset) beyond 103 characters.
aud_error_t aud_sockaddr_init_local(aud_sockaddr_t* address, const char* path);
aud_error_t aud_sockaddr_set_local_path(aud_sockaddr_t* address, const char* path);
const char* aud_sockaddr_get_local_path(const aud_sockaddr_t* address);

// Host-order port access; AFNOSUPPORT (set) or 0 (get) unless IPv4.
aud_error_t aud_sockaddr_set_port(aud_sockaddr_t* address, uint16_t port);
uint16_t aud_sockaddr_get_port(const aud_sockaddr_t* address);

// 224.0.0.0 to 239.255.255.255.
int aud_sockaddr_is_multicast(const aud_sockaddr_t* address);
int aud_inet_is_multicast(uint32_t net_addr);

// Both set, same family and equal address (IPv4: address and port; local:
// path). Null is never equal.
int aud_sockaddr_equal(const aud_sockaddr_t* a, const aud_sockaddr_t* b);

// "127.0.0.1:8900 (len=16)" for IPv4, the path for local; an empty text
// for anything else or a buffer under 16 bytes. Returns the buffer.
char* aud_sockaddr_to_text(const aud_sockaddr_t* address, char* buffer, size_t size);

aud_error_t aud_inet_parse(const char* text, uint32_t* net_addr);
// Dotted text, or null when size is below 16.
char* aud_inet_to_text(uint32_t net_addr, char* buffer, size_t size);

// A new unique file "<directory>/sXXXXXX" (created and closed).
aud_error_t aud_socket_make_temp_path(const char* directory, char* buffer, size_t size);

// Conversion to and from the system's socket addresses. to_native gives
// INVALIDPARAMETER for an unset address; from_native AFNOSUPPORT for
// families other than IPv4 and local.
aud_error_t aud_sockaddr_to_native(const aud_sockaddr_t* address, struct sockaddr_storage* out, unsigned* out_len);
aud_error_t aud_sockaddr_from_native(aud_sockaddr_t* address, const struct sockaddr* in, unsigned in_len);
