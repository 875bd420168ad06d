#pragma once

// Datagram sockets of the Weft control library (UDP for IPv4, datagram
// sockets for local-domain paths), reporting failures as aud_error_t.
//
// A socket slot is an int holding a descriptor or a negative value for
// none. Opening into a slot that holds a descriptor is refused and leaves
// it alone; a failed open leaves no descriptor behind.
//
// Remove a socket's watch from the event loop before closing it: select
// fails for every descriptor when one of them is closed.

#include "weft/aud_error.h"
#include "weft/aud_sockaddr.h"

#include <cstddef>
#include <cstdint>

struct aud_interface;

// Items of aud_recv_info_t.flags.
#define AUD_RECV_INFO_SOURCE 0x01u
#define AUD_RECV_INFO_DESTINATION 0x02u
#define AUD_RECV_INFO_INTERFACE_NAME 0x04u
#define AUD_RECV_INFO_INTERFACE_INDEX 0x08u
#define AUD_RECV_INFO_TTL 0x10u

// The caller sets the flags of the items it wants; the receive sets the
// flags of the items it filled.
typedef struct aud_recv_info
{
    uint32_t flags;
    aud_sockaddr_t source;
    aud_sockaddr_t destination;
    char* interface_name;
    size_t interface_name_size;
    uint32_t interface_index;
    uint8_t ttl;
} aud_recv_info_t;

aud_error_t aud_socket_open(int* slot, int family);
aud_error_t aud_socket_open_bound(int* slot, const aud_sockaddr_t* address);
aud_error_t aud_socket_open_connected(int* slot, const aud_sockaddr_t* address);
// INVALIDPARAMETER for a null slot; a negative slot succeeds doing nothing.
// A socket bound to a local path removes that socket file.
aud_error_t aud_socket_close(int* slot);

aud_error_t aud_socket_bind(int fd, const aud_sockaddr_t* address);
aud_error_t aud_socket_get_local_address(int fd, aud_sockaddr_t* out);
int aud_socket_is_valid(int fd);
// 1 clears the non-blocking flag, 0 sets it.
aud_error_t aud_socket_set_blocking(int fd, int blocking);

aud_error_t aud_socket_set_reuse_address(int fd, int on);
aud_error_t aud_socket_set_reuse_port(int fd, int on);
aud_error_t aud_socket_set_multicast_interface(int fd, const struct aud_interface* interface_or_null);
aud_error_t aud_socket_join_multicast_group(int fd, uint32_t net_group, const struct aud_interface* interface_or_null);
aud_error_t aud_socket_set_multicast_loopback(int fd, int on);
aud_error_t aud_socket_enable_packet_info(int fd, int on);

// One system call each. *size is the buffer size or the amount to send on
// the way in, the amount received or sent on the way out. A datagram
// larger than the buffer gives TRUNCATED (with the part that fitted); a
// non-blocking socket with nothing queued gives TIMEDOUT.
aud_error_t aud_socket_recv(int fd, void* buffer, size_t* size);
aud_error_t aud_socket_recvfrom(int fd, void* buffer, size_t* size, aud_sockaddr_t* source_or_null);
aud_error_t aud_socket_send(int fd, const void* data, size_t* size);
aud_error_t aud_socket_sendto(int fd, const void* data, size_t* size, const aud_sockaddr_t* destination);
aud_error_t aud_socket_recvmsg(int fd, void* buffer, size_t* size, aud_recv_info_t* info);
