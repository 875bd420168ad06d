#pragma once

// The Weft transport's own UDP sockets: one, unbound, that sends the
// register datagrams, and one bound to the reply port on every local
// address. Datagrams are read a bounded number at a time, each one whole
// with its sender's IPv4 address.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tarn::weft
{

class WeftDatagramLink
{
public:
    static constexpr size_t kMaxDatagram = 4096;

    WeftDatagramLink() = default;
    ~WeftDatagramLink() { close(); }
    WeftDatagramLink(const WeftDatagramLink&) = delete;
    WeftDatagramLink& operator=(const WeftDatagramLink&) = delete;

    // Opens both sockets, logging a failure; on one, nothing stays open.
    bool open(uint16_t listenPort);
    // The sending socket first, then the listening one.
    void close();
    bool canSend() const { return m_nSendSocket >= 0; }

    // One datagram to an IPv4 address (network order); a failure is logged.
    bool send(uint32_t address, uint16_t port, const uint8_t* bytes, size_t length);

    using Deliver = std::function<void(uint32_t source, const uint8_t* bytes, size_t length)>;
    // Hands over what has arrived, waiting at most 500 microseconds for
    // each datagram. A datagram longer than kMaxDatagram is dropped whole.
    void drain(const Deliver& deliver);

    int listenSocket() const { return m_nListenSocket; }
    int sendSocket() const { return m_nSendSocket; }

private:
    int m_nListenSocket = -1;
    int m_nSendSocket = -1;
    uint8_t m_ReceiveBuffer[kMaxDatagram + 1] {};
};

} // namespace tarn::weft
