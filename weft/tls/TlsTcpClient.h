#pragma once

// The domain-manager TLS client's classes. They throw; the procedural
// wrapper in weft/tls_tcp_client.h catches.

#include "weft/aud_sockaddr.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace weft
{

// What the client reports to its owner.
class EventListener
{
public:
    virtual ~EventListener() = default;
    virtual void onConnectionState(int state) = 0;
    virtual void onMessage(const uint8_t* data, size_t length) = 0;
};

// The loopback wake-up channel through which the client's I/O thread would
// hand work to the library's event loop: a non-blocking UDP receive socket
// on 127.0.0.1 and a send socket aimed at it. Posting queues the work and
// sends one wake-up datagram; the loop, when the receive socket turns
// readable, runs what is queued.
class EventQueue
{
public:
    // Throws std::runtime_error with the library's error text.
    EventQueue();
    ~EventQueue();
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    // Throws std::runtime_error when the wake-up cannot be sent.
    void post(std::function<void()> work);
    // Reads the wake-ups waiting and runs the queued work; returns how many
    // items ran.
    size_t runPending();

    int receiveSocket() const { return receiveFd; }
    const aud_sockaddr_t& destination() const { return dest; }

private:
    aud_sockaddr_t dest {};
    int sendFd = -1;
    int receiveFd = -1;
    std::mutex mutex;
    std::deque<std::function<void()>> pending;
};

class TlsTcpClient
{
public:
    enum State
    {
        New = 0,
        Ready = 1,
        Connecting = 2,
        Connected = 3
    };

    TlsTcpClient();
    ~TlsTcpClient();
    TlsTcpClient(const TlsTcpClient&) = delete;
    TlsTcpClient& operator=(const TlsTcpClient&) = delete;

    void setListener(std::shared_ptr<EventListener> listener);
    // Throws std::system_error (OpenSSL's reasons carry their own
    // category) or std::runtime_error from the event queue.
    void setCertificateAuthority(const std::string& pem);
    State state() const;
    // The OpenSSL context (an SSL_CTX*) once the authority is set, else null.
    void* nativeTlsContext() const;
    const EventQueue* eventQueue() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl;
};

} // namespace weft
