/*
 * Opens and closes the transport's two nonblocking IPv4 UDP sockets, sends one datagram at a time,
 * and hands received replies to a callback in bounded batches; drain returns at once while the
 * listening socket is closed.
 */
#include "weft_transport/WeftDatagramLink.h"

#include "base/Log.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarn::weft
{

namespace
{

// Datagrams per drain: a flood must not hold the caller.
constexpr int kMaxDatagramsPerDrain = 64;

int openUdpSocket()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0)
        return -1;
    const int flags = fcntl(fd, F_GETFL);
    // A failed F_GETFL counts as no flags, so the socket still becomes nonblocking, and a recvfrom
    // after a spurious select wake-up returns EAGAIN instead of blocking.
    fcntl(fd, F_SETFL, (flags < 0 ? 0 : flags) | O_NONBLOCK);
    return fd;
}

} // namespace

bool WeftDatagramLink::open(uint16_t listenPort)
{
    // Closing first lets open be called again without leaking the earlier descriptors.
    close();
    m_nSendSocket = openUdpSocket();
    if (m_nSendSocket < 0)
    {
        tarn::log("m_nSendSocket socket failed {}", errno);
        return false;
    }
    m_nListenSocket = openUdpSocket();
    if (m_nListenSocket < 0)
    {
        tarn::log("m_nListenSocket socket failed {}", errno);
        close();
        return false;
    }
    sockaddr_in any {};
    any.sin_family = AF_INET;
    // Binding to INADDR_ANY receives replies sent to the listen port on any local address.
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(listenPort);
    if (::bind(m_nListenSocket, reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0)
    {
        tarn::log("bind failed {}", errno);
        close();
        return false;
    }
    return true;
}

void WeftDatagramLink::close()
{
    if (m_nSendSocket >= 0)
        ::close(m_nSendSocket);
    m_nSendSocket = -1;
    if (m_nListenSocket >= 0)
        ::close(m_nListenSocket);
    m_nListenSocket = -1;
}

bool WeftDatagramLink::send(uint32_t address, uint16_t port, const uint8_t* bytes, size_t length)
{
    sockaddr_in to {};
    to.sin_family = AF_INET;
    // The address is already in network order and is stored as given; only the port is converted.
    to.sin_addr.s_addr = address;
    to.sin_port = htons(port);
    if (::sendto(m_nSendSocket, bytes, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) < 0)
    {
        tarn::log("CMidiWeft::Write sendto error: {}", errno);
        return false;
    }
    return true;
}

void WeftDatagramLink::drain(const Deliver& deliver)
{
    if (m_nListenSocket < 0)
        return;
    for (int n = 0; n < kMaxDatagramsPerDrain; ++n)
    {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(m_nListenSocket, &set);
        // Each pass waits at most 500 microseconds, so the 64 passes of one drain wait about 32 ms
        // in all, and the drain returns early once nothing is pending.
        timeval tv { 0, 500 };
        if (::select(m_nListenSocket + 1, &set, nullptr, nullptr, &tv) <= 0)
            return;
        sockaddr_in from {};
        socklen_t fromLength = sizeof(from);
        // MSG_TRUNC gives the datagram's real size: one too long is dropped
        // whole, never cut.
        const ssize_t got = ::recvfrom(m_nListenSocket, m_ReceiveBuffer, sizeof(m_ReceiveBuffer), MSG_TRUNC,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0)
        {
            // A transient error uses up one of the 64 passes and then tries again instead of
            // ending the drain.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            tarn::log("CMidiWeft::Service recvfrom error: {}", errno);
            return;
        }
        // With MSG_TRUNC, got can exceed the buffer, so any length above kMaxDatagram is skipped,
        // as are empty datagrams and senders that are not IPv4.
        if (got == 0 || static_cast<size_t>(got) > kMaxDatagram || from.sin_family != AF_INET)
            continue;
        deliver(from.sin_addr.s_addr, m_ReceiveBuffer, static_cast<size_t>(got));
    }
}

} // namespace tarn::weft
