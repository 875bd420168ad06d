/*
 * Simulates a UDP peer on the loopback interface for tests. service() drains pending datagrams
 * without blocking, logs them, takes the last sender as the client and answers requests according
 * to the configured modes. Builder methods lay out datagrams behind a ten-byte little-endian
 * header (version, length, sequence, opcode, status), picking the layout from the client's
 * version. sendRaw() sends them to the remembered client. Events use lastVersion, taken from the
 * latest datagram with a full header.
 */
#include "sim/SimConMonServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarn::sim
{

namespace
{

// IPC fields are little-endian, ConMon heads and bodies big-endian.
void le16(std::vector<uint8_t>& b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void le32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    le16(b, at, static_cast<uint16_t>(v));
    le16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

void be16(std::vector<uint8_t>& b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

void be32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    be16(b, at, static_cast<uint16_t>(v >> 16));
    be16(b, at + 2, static_cast<uint16_t>(v));
}

uint16_t rd16(const uint8_t* p)
{
    // Reads a little-endian 16-bit field; bytes 34 12 give 0x1234.
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void text(std::vector<uint8_t>& b, size_t at, const std::string& s, size_t field)
{
    // Copies at most field-1 bytes and writes no terminator. Since the vector is zero-filled, the
    // field's last byte stays 0; a 40-character name in a 32-byte field keeps 31 characters.
    const size_t n = s.size() < field - 1 ? s.size() : field - 1;
    std::memcpy(b.data() + at, s.data(), n);
}

// A datagram of length bytes with its header.
std::vector<uint8_t> datagram(size_t length, uint16_t version, uint16_t seq, uint16_t opcode, uint16_t status)
{
    std::vector<uint8_t> b(length, 0);
    le16(b, 0, version);
    // The length field covers the whole datagram, header included.
    le16(b, 2, static_cast<uint16_t>(length));
    le16(b, 4, seq);
    le16(b, 6, opcode);
    le16(b, 8, status);
    return b;
}

const uint8_t weftlabs[8] = { 'W', 'e', 'f', 't', 'l', 'a', 'b', 's' };

} // namespace

SimConMonServer::SimConMonServer(uint16_t port)
{
    // The socket is non-blocking, so service() can read until the queue is empty and then return
    // instead of waiting.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP);
    if (fd < 0)
        return;
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    {
        ::close(fd);
        // On any failure the socket is closed and the members keep their initial values. service()
        // and sendRaw() both check socketFd before using it.
        return;
    }
    socketFd = fd;
    boundPort = ntohs(a.sin_port);
}

SimConMonServer::~SimConMonServer()
{
    if (socketFd >= 0)
        ::close(socketFd);
}

void SimConMonServer::setInstance(const uint8_t deviceId[8], uint16_t processId)
{
    std::memcpy(instanceId, deviceId, 8);
    instanceProcess = processId;
}

int SimConMonServer::service()
{
    int count = 0;
    while (socketFd >= 0)
    {
        uint8_t buf[8192];
        sockaddr_in from {};
        socklen_t fromLen = sizeof from;
        const ssize_t n = ::recvfrom(socketFd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        // An empty queue (EAGAIN) ends the loop, as does any other receive error.
        if (n < 0)
            break;
        ++count;
        // Every datagram, even a short one, makes its sender the client that later sends go to.
        std::memcpy(clientAddress, &from, sizeof clientAddress);
        clientKnown = true;
        Received r;
        r.bytes.assign(buf, buf + n);
        // A datagram shorter than the ten-byte header is logged with only its bytes and is never
        // answered.
        if (n >= 10)
        {
            r.version = rd16(buf);
            r.length = rd16(buf + 2);
            r.seq = rd16(buf + 4);
            r.opcode = rd16(buf + 6);
            r.status = rd16(buf + 8);
            lastVersion = r.version;
        }
        log.push_back(r);
        if (n >= 10)
            answer(r);
    }
    return count;
}

std::vector<SimConMonServer::Received> SimConMonServer::receivedWithOpcode(uint16_t opcode) const
{
    std::vector<Received> out;
    for (const Received& r : log)
        if (r.bytes.size() >= 10 && r.opcode == opcode)
            out.push_back(r);
    return out;
}

bool SimConMonServer::sendRaw(const std::vector<uint8_t>& bytes)
{
    if (!clientKnown || socketFd < 0)
        return false;
    const ssize_t n = ::sendto(socketFd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(clientAddress),
                               sizeof(sockaddr_in));
    return n == static_cast<ssize_t>(bytes.size());
}

std::vector<uint8_t> SimConMonServer::headerOnly(uint16_t version, uint16_t seq, uint16_t opcode, uint16_t status) const
{
    return datagram(10, version, seq, opcode, status);
}

std::vector<uint8_t> SimConMonServer::connectResponse(uint16_t version, uint16_t seq) const
{
    const size_t count = interfaces.size();
    // From version 0x1200 on, a 324-byte head carries a table descriptor (count, entry size,
    // offset) followed by 36-byte entries. Older versions use 88-byte entries from byte 56, with
    // the index at offset 64 inside each entry. Two interfaces give 324 + 72 = 396 bytes.
    if (version >= 0x1200)
    {
        const size_t offset = 324, size = 36;
        std::vector<uint8_t> b = datagram(offset + count * size, version, seq, 0x0100, 1);
        le16(b, 10, serverFlags);
        text(b, 12, deviceName, 32);
        text(b, 44, deviceText, 256);
        std::memcpy(b.data() + 300, instanceId, 8);
        le16(b, 308, instanceProcess);
        le16(b, 310, static_cast<uint16_t>(count));
        le16(b, 312, static_cast<uint16_t>(size));
        le16(b, 314, static_cast<uint16_t>(offset));
        // From 0x1400 on, two fixed 32-bit values fill bytes 316 and 320; below that version they
        // stay zero.
        if (version >= 0x1400)
        {
            le32(b, 316, 0x11223344u);
            le32(b, 320, 0x55667788u);
        }
        for (size_t i = 0; i < count; ++i)
            le32(b, offset + i * size, interfaces[i]);
        return b;
    }
    // Two interfaces give 56 + 176 = 232 bytes, with their indexes at 120 and 208.
    std::vector<uint8_t> b = datagram(56 + 88 * count, version, seq, 0x0100, 1);
    text(b, 12, deviceName, 32);
    std::memcpy(b.data() + 44, instanceId, 8);
    le16(b, 52, instanceProcess);
    le16(b, 54, static_cast<uint16_t>(count));
    for (size_t i = 0; i < count; ++i)
        le32(b, 56 + i * 88 + 64, interfaces[i]);
    return b;
}

std::vector<uint8_t> SimConMonServer::versionsBody(uint16_t type, const Versions& v) const
{
    // This is a fixed 96-byte big-endian body. It holds format and type, a version triple at 8,
    // the device id at 20, a second triple at 32, build numbers at 40 and 44, and the model text
    // at 64.
    std::vector<uint8_t> b(96, 0);
    be16(b, 0, v.format);
    be16(b, 2, type);
    b[8] = v.major;
    b[9] = v.minor;
    be16(b, 10, v.patch);
    std::memcpy(b.data() + 20, v.deviceId, 8);
    b[32] = v.secondMajor;
    b[33] = v.secondMinor;
    be16(b, 34, v.secondPatch);
    be32(b, 40, v.build);
    be32(b, 44, v.secondBuild);
    text(b, 64, v.model, 32);
    return b;
}

std::vector<uint8_t> SimConMonServer::monitoringEvent(bool withSource, uint16_t channelType, uint16_t selector,
                                                      uint16_t flags, const std::string& source,
                                                      const uint8_t deviceId[8], uint16_t processId,
                                                      const std::vector<uint8_t>& body, const uint8_t vendor[8]) const
{
    // With a source name, a 32-byte name field sits at 16, pushing the big-endian head from 16 to
    // 48, and the opcode becomes 0x0511.
    const size_t headAt = withSource ? 48 : 16;
    std::vector<uint8_t> b = datagram(headAt + 24 + body.size(), lastVersion, 0, withSource ? 0x0511 : 0x0510, 2);
    le16(b, 10, channelType);
    le16(b, 12, selector);
    le16(b, 14, flags);
    if (withSource)
        text(b, 16, source, 32);
    // The head's length counts its own 24 bytes plus the body, not the IPC header; an empty body
    // gives 24.
    be16(b, headAt, 0xFFFF);
    be16(b, headAt + 2, static_cast<uint16_t>(24 + body.size()));
    be16(b, headAt + 6, processId);
    std::memcpy(b.data() + headAt + 8, deviceId, 8);
    std::memcpy(b.data() + headAt + 16, vendor, 8);
    if (!body.empty())
        std::memcpy(b.data() + headAt + 24, body.data(), body.size());
    return b;
}

std::vector<uint8_t> SimConMonServer::interfacesEvent(const std::vector<uint32_t>& indexes) const
{
    if (lastVersion >= 0x1200)
    {
        // Uses the same two layouts as connectResponse, but behind a 16- or 12-byte head. Three
        // indexes give 16 + 108 = 124 bytes from 0x1200 on, and 12 + 264 = 276 bytes below.
        std::vector<uint8_t> b = datagram(16 + 36 * indexes.size(), lastVersion, 0, 0x0500, 2);
        le16(b, 10, static_cast<uint16_t>(indexes.size()));
        le16(b, 12, 36);
        le16(b, 14, 16);
        for (size_t i = 0; i < indexes.size(); ++i)
            le32(b, 16 + 36 * i, indexes[i]);
        return b;
    }
    std::vector<uint8_t> b = datagram(12 + 88 * indexes.size(), lastVersion, 0, 0x0500, 2);
    le16(b, 10, static_cast<uint16_t>(indexes.size()));
    for (size_t i = 0; i < indexes.size(); ++i)
        le32(b, 12 + 88 * i + 64, indexes[i]);
    return b;
}

std::vector<uint8_t> SimConMonServer::nameEvent(const std::string& name) const
{
    // A 32-byte name field follows the header: 10 + 32 = 42 bytes.
    std::vector<uint8_t> b = datagram(42, lastVersion, 0, 0x0501, 2);
    text(b, 10, name, 32);
    return b;
}

std::vector<uint8_t> SimConMonServer::textEvent(const std::string& t) const
{
    std::vector<uint8_t> b = datagram(266, lastVersion, 0, 0x0502, 2);
    text(b, 10, t, 256);
    return b;
}

std::vector<uint8_t> SimConMonServer::subscriptionList(uint16_t opcode, uint16_t status, uint16_t seq, uint16_t kind,
                                                       const std::vector<Subscription>& entries) const
{
    // Each 72-byte entry starts at 16 + 72*i. Inside it, the name spans bytes 4 to 35, followed by
    // the device id, process id and status.
    std::vector<uint8_t> b = datagram(16 + 72 * entries.size(), lastVersion, seq, opcode, status);
    le16(b, 10, static_cast<uint16_t>(entries.size()));
    le16(b, 12, kind);
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const size_t e = 16 + 72 * i;
        const Subscription& s = entries[i];
        le16(b, e, s.withInstance ? 1 : 0);
        le16(b, e + 2, s.channelType);
        text(b, e + 4, s.name, 32);
        std::memcpy(b.data() + e + 36, s.deviceId, 8);
        le16(b, e + 44, s.processId);
        le16(b, e + 46, s.status);
    }
    return b;
}

void SimConMonServer::answer(const Received& r)
{
    // The low twelve status bits hold a code; any non-zero code means the datagram is only logged.
    const uint16_t code = r.status & 0x0FFF;
    if (code != 0)
        return; // only requests are answered
    // With any of the top four status bits set, no header-only reply is sent below, though a
    // versions query still gets its event.
    const bool awaited = (r.status & 0xF000) == 0;
    switch (r.opcode)
    {
    case 0x0100:
        // Queued connect errors are used first, one per request, before the connect mode applies.
        // A mode other than Normal or Error sends nothing.
        if (!connectErrors.empty())
        {
            const ConnectError e = connectErrors.front();
            connectErrors.pop_front();
            sendRaw(headerOnly(e.version, r.seq, 0x0100, e.status));
            return;
        }
        if (connectMode == ConnectMode::Normal)
            sendRaw(connectResponse(r.version, r.seq));
        else if (connectMode == ConnectMode::Error)
            sendRaw(headerOnly(0x1300, r.seq, 0x0100, 4));
        return;
    case 0x0300:
    case 0x0301:
    case 0x0310:
    case 0x0311:
        // Duplicates are answered like the first.
        if (answerRequests && awaited)
            sendRaw(headerOnly(r.version, r.seq, r.opcode, requestStatus));
        return;
    case 0x0400:
    {
        if (answerRequests && awaited)
            sendRaw(headerOnly(r.version, r.seq, r.opcode, requestStatus));
        // A "Weftlabs" versions query to a device by name.
        const std::vector<uint8_t>& b = r.bytes;
        // The query needs at least 84 bytes, 0 at offset 10 and the eight Weftlabs bytes at 68.
        // Anything else gets only the header reply above.
        if (b.size() < 84 || rd16(b.data() + 10) != 0 || std::memcmp(b.data() + 68, weftlabs, 8) != 0)
            return;
        // The type is read big-endian at 78. Only 0x61 and 0xC1 are answered, and the event
        // carries the type minus one: 0x60 or 0xC0.
        const uint16_t type = static_cast<uint16_t>((b[78] << 8) | b[79]);
        if (type != 0x61 && type != 0xC1)
            return;
        // The target name is read from offset 20, up to its first zero byte and at most 31 bytes.
        std::string target(reinterpret_cast<const char*>(b.data() + 20), strnlen(reinterpret_cast<const char*>(b.data() + 20), 31));
        sendRaw(monitoringEvent(true, 2, 1, 0, target, versions.deviceId, versions.processId,
                                versionsBody(static_cast<uint16_t>(type - 1), versions), weftlabs));
        return;
    }
    default:
        return;
    }
}

} // namespace tarn::sim
