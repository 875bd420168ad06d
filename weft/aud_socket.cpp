/*
 * Opens, configures, binds, connects and drives UDP and local-domain datagram sockets held in int
 * slots, turning system failures into aud_error_t through aud_error_from_errno. Library addresses
 * go through aud_sockaddr_to_native on the way to bind, connect and sendto, and received addresses
 * come back through aud_sockaddr_from_native. The three receive calls share one recvmsg-based
 * helper that also decodes packet information on request. Local socket files are unlinked before
 * binding and again on close, but only when the path names a socket.
 */
#include "weft/aud_socket.h"

#include "weft/aud_interface.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

// Any family other than IPv4 and local gives -1, which aud_socket_open reports as AFNOSUPPORT.
int nativeFamily(int family)
{
    switch (family)
    {
    case AUD_AF_INET:
        return AF_INET;
    case AUD_AF_LOCAL:
        return AF_UNIX;
    default:
        return -1;
    }
}

aud_error_t lastError()
{
    return aud_error_from_errno(errno);
}

// Only a socket file is ever removed at a local path: the path may name a
// file of someone else's.
void unlinkSocketFile(const char* path)
{
    struct stat st {};
    // lstat rather than stat, so a symbolic link at the path is examined itself and never followed
    // to its target.
    if (path != nullptr && path[0] != '\0' && lstat(path, &st) == 0 && S_ISSOCK(st.st_mode))
        unlink(path);
}

// The option value is passed as an int, as the boolean socket-level and IP options set here take
// it.
aud_error_t setIntOption(int fd, int level, int name, int value)
{
    if (fd < 0)
        return AUD_ERR_INVALIDPARAMETER;
    if (setsockopt(fd, level, name, &value, sizeof value) != 0)
        return lastError();
    return AUD_SUCCESS;
}

// The interface part of a multicast request; any interface for null.
ip_mreqn interfaceRequest(const aud_interface_t* interface_or_null)
{
    // A zero index and zero address leave the choice of interface to the kernel; with an interface
    // given, its index is always set and its address only when it is IPv4.
    ip_mreqn req {};
    if (interface_or_null != nullptr)
    {
        req.imr_ifindex = static_cast<int>(interface_or_null->index);
        if (interface_or_null->address.sa.family == AUD_AF_INET)
            req.imr_address.s_addr = interface_or_null->address.in.addr;
    }
    return req;
}

// Shared by open_bound and open_connected; a slot already holding a descriptor is refused before
// anything opens. For a local bind a leftover socket file is removed first, since bind reports the
// address in use while it exists. Connecting a datagram socket fixes its default peer, so send can
// be used afterwards.
aud_error_t openAndApply(int* slot, const aud_sockaddr_t* address, bool bindIt)
{
    if (slot == nullptr || address == nullptr || *slot >= 0)
        return AUD_ERR_INVALIDPARAMETER;
    int fd = -1;
    aud_error_t err = aud_socket_open(&fd, address->sa.family);
    if (err != AUD_SUCCESS)
        return err;
    if (bindIt)
    {
        if (address->sa.family == AUD_AF_LOCAL)
            unlinkSocketFile(address->local.path);
        err = aud_socket_bind(fd, address);
    }
    else
    {
        sockaddr_storage native {};
        unsigned len = 0;
        err = aud_sockaddr_to_native(address, &native, &len);
        if (err == AUD_SUCCESS && connect(fd, reinterpret_cast<sockaddr*>(&native), len) != 0)
            err = lastError();
    }
    if (err != AUD_SUCCESS)
    {
        // Close only the socket this call opened; a bound path was not
        // made by us when the bind failed.
        close(fd);
        return err;
    }
    *slot = fd;
    return AUD_SUCCESS;
}

// Reads one datagram with recvmsg. The requested item flags are saved and info->flags reset, so on
// return it holds only items actually filled. The source is captured when the source argument or
// the SOURCE item asks for it, and a control buffer is offered only when info is given.
aud_error_t receive(int fd, void* buffer, size_t* size, aud_sockaddr_t* source, aud_recv_info_t* info)
{
    if (fd < 0 || buffer == nullptr || size == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    const uint32_t wanted = info != nullptr ? info->flags : 0;
    if (info != nullptr)
        info->flags = 0;
    const bool wantSource = source != nullptr || (wanted & AUD_RECV_INFO_SOURCE) != 0;

    sockaddr_storage from {};
    iovec iov { buffer, *size };
    msghdr msg {};
    msg.msg_name = wantSource ? &from : nullptr;
    msg.msg_namelen = wantSource ? sizeof from : 0;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) unsigned char control[1024];
    if (info != nullptr)
    {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
    }
    const ssize_t n = recvmsg(fd, &msg, 0);
    if (n < 0)
        return lastError();
    *size = static_cast<size_t>(n);

    // An empty sender name leaves the source zeroed, which reads as family unset.
    if (source != nullptr)
    {
        if (msg.msg_namelen > 0)
            aud_sockaddr_from_native(source, reinterpret_cast<sockaddr*>(&from), msg.msg_namelen);
        else
            std::memset(source, 0, sizeof *source);
    }
    if (info != nullptr)
    {
        if ((wanted & AUD_RECV_INFO_SOURCE) != 0)
        {
            std::memset(&info->source, 0, sizeof info->source);
            if (msg.msg_namelen > 0)
                aud_sockaddr_from_native(&info->source, reinterpret_cast<sockaddr*>(&from), msg.msg_namelen);
            info->flags |= AUD_RECV_INFO_SOURCE;
        }
        // Control items are parsed only when some arrived and none were cut off; IP_PKTINFO and
        // IP_TTL items arrive only after aud_socket_enable_packet_info has turned them on.
        if (msg.msg_controllen >= sizeof(cmsghdr) && (msg.msg_flags & MSG_CTRUNC) == 0)
        {
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
            {
                if (c->cmsg_level != IPPROTO_IP)
                    continue;
                // Each item's length is checked before its data is copied out with memcpy, which
                // also avoids reading unaligned control data through a cast.
                if (c->cmsg_type == IP_PKTINFO && c->cmsg_len >= CMSG_LEN(sizeof(in_pktinfo)))
                {
                    in_pktinfo pi {};
                    std::memcpy(&pi, CMSG_DATA(c), sizeof pi);
                    if ((wanted & AUD_RECV_INFO_DESTINATION) != 0)
                    {
                        aud_sockaddr_init_inet(&info->destination, pi.ipi_addr.s_addr, 0);
                        info->flags |= AUD_RECV_INFO_DESTINATION;
                    }
                    if ((wanted & AUD_RECV_INFO_INTERFACE_INDEX) != 0)
                    {
                        info->interface_index = static_cast<uint32_t>(pi.ipi_ifindex);
                        info->flags |= AUD_RECV_INFO_INTERFACE_INDEX;
                    }
                    // The name is cut to fit the caller's buffer with a terminator: size 4 and
                    // interface "eth0" give "eth". An index that names no interface leaves the
                    // flag unset.
                    if ((wanted & AUD_RECV_INFO_INTERFACE_NAME) != 0 && info->interface_name != nullptr &&
                        info->interface_name_size > 0)
                    {
                        char name[IF_NAMESIZE] {};
                        if (if_indextoname(static_cast<unsigned>(pi.ipi_ifindex), name) != nullptr)
                        {
                            const size_t len = strnlen(name, sizeof name);
                            const size_t kept =
                                len < info->interface_name_size - 1 ? len : info->interface_name_size - 1;
                            std::memcpy(info->interface_name, name, kept);
                            info->interface_name[kept] = '\0';
                            info->flags |= AUD_RECV_INFO_INTERFACE_NAME;
                        }
                    }
                }
                else if (c->cmsg_type == IP_TTL && (wanted & AUD_RECV_INFO_TTL) != 0 &&
                         c->cmsg_len >= CMSG_LEN(sizeof(int)))
                {
                    int ttl = 0;
                    std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
                    // The kernel hands the TTL as an int; TTLs range 0 to 255, so narrowing to a
                    // byte loses nothing.
                    info->ttl = static_cast<uint8_t>(ttl);
                    info->flags |= AUD_RECV_INFO_TTL;
                }
            }
        }
    }
    // A cut datagram is not a message: say so rather than pass half of it.
    if ((msg.msg_flags & MSG_TRUNC) != 0)
        return AUD_ERR_TRUNCATED;
    return AUD_SUCCESS;
}

} // namespace

// A slot already holding a descriptor is refused so an open socket is never overwritten; IPv4 asks
// for UDP explicitly, local uses the default protocol.
aud_error_t aud_socket_open(int* slot, int family)
{
    if (slot == nullptr || *slot >= 0)
        return AUD_ERR_INVALIDPARAMETER;
    const int native = nativeFamily(family);
    if (native < 0)
        return AUD_ERR_AFNOSUPPORT;
    // Close-on-exec: a child the program starts must not inherit it.
    const int fd = socket(native, SOCK_DGRAM | SOCK_CLOEXEC, native == AF_INET ? IPPROTO_UDP : 0);
    if (fd < 0)
        return lastError();
    *slot = fd;
    return AUD_SUCCESS;
}

aud_error_t aud_socket_open_bound(int* slot, const aud_sockaddr_t* address)
{
    return openAndApply(slot, address, true);
}

aud_error_t aud_socket_open_connected(int* slot, const aud_sockaddr_t* address)
{
    return openAndApply(slot, address, false);
}

// The bound path is read back with getsockname, so a local socket's file is removed even when the
// caller no longer keeps its address.
aud_error_t aud_socket_close(int* slot)
{
    if (slot == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    if (*slot < 0)
        return AUD_SUCCESS;
    sockaddr_storage local {};
    socklen_t len = sizeof local;
    if (getsockname(*slot, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.ss_family == AF_UNIX &&
        len > offsetof(sockaddr_un, sun_path))
    {
        auto* un = reinterpret_cast<sockaddr_un*>(&local);
        // One byte longer than sun_path and zero-filled, so the copied path is terminated even
        // when the kernel returns it without one.
        char path[sizeof un->sun_path + 1] {};
        std::memcpy(path, un->sun_path, len - offsetof(sockaddr_un, sun_path));
        unlinkSocketFile(path);
    }
    // Resetting to -1 lets the slot be reopened and makes a repeated close do nothing.
    close(*slot);
    *slot = -1;
    return AUD_SUCCESS;
}

aud_error_t aud_socket_bind(int fd, const aud_sockaddr_t* address)
{
    if (fd < 0 || address == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    sockaddr_storage native {};
    unsigned len = 0;
    const aud_error_t err = aud_sockaddr_to_native(address, &native, &len);
    if (err != AUD_SUCCESS)
        return err;
    if (bind(fd, reinterpret_cast<sockaddr*>(&native), len) != 0)
        return lastError();
    return AUD_SUCCESS;
}

// Reports the address after bind, for example the port the kernel chose when binding to port 0.
aud_error_t aud_socket_get_local_address(int fd, aud_sockaddr_t* out)
{
    if (fd < 0 || out == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    sockaddr_storage native {};
    socklen_t len = sizeof native;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&native), &len) != 0)
        return lastError();
    return aud_sockaddr_from_native(out, reinterpret_cast<sockaddr*>(&native), len);
}

int aud_socket_is_valid(int fd)
{
    return fd >= 0 ? 1 : 0;
}

// Reads the flags and writes them back only when the non-blocking bit must change, leaving other
// flags intact.
aud_error_t aud_socket_set_blocking(int fd, int blocking)
{
    if (fd < 0)
        return AUD_ERR_INVALIDPARAMETER;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return lastError();
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (wanted != flags && fcntl(fd, F_SETFL, wanted) != 0)
        return lastError();
    return AUD_SUCCESS;
}

aud_error_t aud_socket_set_reuse_address(int fd, int on)
{
    return setIntOption(fd, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0);
}

// A NOPROTOOPT result from setsockopt is reported as NOTSUPPORTED.
aud_error_t aud_socket_set_reuse_port(int fd, int on)
{
    const aud_error_t err = setIntOption(fd, SOL_SOCKET, SO_REUSEPORT, on ? 1 : 0);
    return err == AUD_ERR_NOPROTOOPT ? AUD_ERR_NOTSUPPORTED : err;
}

aud_error_t aud_socket_set_multicast_interface(int fd, const aud_interface_t* interface_or_null)
{
    if (fd < 0)
        return AUD_ERR_INVALIDPARAMETER;
    const ip_mreqn req = interfaceRequest(interface_or_null);
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &req, sizeof req) != 0)
        return lastError();
    return AUD_SUCCESS;
}

aud_error_t aud_socket_join_multicast_group(int fd, uint32_t net_group, const aud_interface_t* interface_or_null)
{
    if (fd < 0 || !aud_inet_is_multicast(net_group))
        return AUD_ERR_INVALIDPARAMETER;
    ip_mreqn req = interfaceRequest(interface_or_null);
    req.imr_multiaddr.s_addr = net_group;
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &req, sizeof req) != 0)
        return lastError();
    return AUD_SUCCESS;
}

aud_error_t aud_socket_set_multicast_loopback(int fd, int on)
{
    return setIntOption(fd, IPPROTO_IP, IP_MULTICAST_LOOP, on ? 1 : 0);
}

aud_error_t aud_socket_enable_packet_info(int fd, int on)
{
    // Linux carries destination and interface in one packet-information
    // item, and the TTL in its own.
    const aud_error_t err = setIntOption(fd, IPPROTO_IP, IP_PKTINFO, on ? 1 : 0);
    // If the first option fails the TTL option is not attempted; if the second fails, packet
    // information stays enabled.
    if (err != AUD_SUCCESS)
        return err;
    return setIntOption(fd, IPPROTO_IP, IP_RECVTTL, on ? 1 : 0);
}

aud_error_t aud_socket_recv(int fd, void* buffer, size_t* size)
{
    return receive(fd, buffer, size, nullptr, nullptr);
}

aud_error_t aud_socket_recvfrom(int fd, void* buffer, size_t* size, aud_sockaddr_t* source_or_null)
{
    return receive(fd, buffer, size, source_or_null, nullptr);
}

// Unlike recv and recvfrom, this call requires an info record.
aud_error_t aud_socket_recvmsg(int fd, void* buffer, size_t* size, aud_recv_info_t* info)
{
    if (info == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    return receive(fd, buffer, size, nullptr, info);
}

// On success *size becomes the number of bytes the kernel accepted.
aud_error_t aud_socket_send(int fd, const void* data, size_t* size)
{
    if (fd < 0 || data == nullptr || size == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    const ssize_t n = send(fd, data, *size, 0);
    if (n < 0)
        return lastError();
    *size = static_cast<size_t>(n);
    return AUD_SUCCESS;
}

// An unset destination fails in aud_sockaddr_to_native before anything is sent.
aud_error_t aud_socket_sendto(int fd, const void* data, size_t* size, const aud_sockaddr_t* destination)
{
    if (fd < 0 || data == nullptr || size == nullptr || destination == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    sockaddr_storage native {};
    unsigned len = 0;
    const aud_error_t err = aud_sockaddr_to_native(destination, &native, &len);
    if (err != AUD_SUCCESS)
        return err;
    const ssize_t n = sendto(fd, data, *size, 0, reinterpret_cast<sockaddr*>(&native), len);
    if (n < 0)
        return lastError();
    *size = static_cast<size_t>(n);
    return AUD_SUCCESS;
}
