/*
 * EventQueue hands work from any thread to whichever thread calls runPending: post queues a
 * callable under a mutex and sends one byte between two loopback UDP sockets, so a poll on the
 * receive socket can wake the consumer. TlsTcpClient keeps its asio I/O context, resolver, TLS
 * context, listener, connections, event queue and worker thread in a shared Impl, with the state
 * in an atomic. setCertificateAuthority builds the TLS context and the event queue and moves the
 * state to Ready. Until it succeeds nativeTlsContext and eventQueue return null.
 */
#include "weft/tls/TlsTcpClient.h"

#include "weft/aud_error.h"
#include "weft/aud_socket.h"

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <atomic>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace weft
{

namespace
{

[[noreturn]] void throwLibraryError(aud_error_t err)
{
    char text[AUD_ERROR_TEXT_SIZE];
    throw std::runtime_error(aud_error_format(err, text));
}

} // namespace

// EventQueue.

EventQueue::EventQueue()
{
    aud_sockaddr_t local {};
    aud_sockaddr_t bound {};
    aud_error_t err = aud_socket_open(&receiveFd, AUD_AF_INET);
    if (err == AUD_SUCCESS)
        err = aud_socket_set_blocking(receiveFd, 0);
    if (err == AUD_SUCCESS)
        err = aud_sockaddr_init_text(&local, AUD_AF_INET, "127.0.0.1", 0);
    if (err == AUD_SUCCESS)
        err = aud_socket_bind(receiveFd, &local);
    if (err == AUD_SUCCESS)
        err = aud_socket_open(&sendFd, AUD_AF_INET);
    if (err == AUD_SUCCESS)
        err = aud_socket_get_local_address(receiveFd, &bound);
    if (err == AUD_SUCCESS)
        err = aud_sockaddr_init_text(&dest, AUD_AF_INET, "127.0.0.1", aud_sockaddr_get_port(&bound));
    if (err != AUD_SUCCESS)
    {
        // No destructor runs for a constructor that throws.
        aud_socket_close(&sendFd);
        aud_socket_close(&receiveFd);
        throwLibraryError(err);
    }
}

EventQueue::~EventQueue()
{
    aud_socket_close(&sendFd);
    aud_socket_close(&receiveFd);
}

// The lock is held across the send, so the pop_back on failure removes this item and not one
// another thread pushed meanwhile; a failed post leaves the queue as it was before the call.
void EventQueue::post(std::function<void()> work)
{
    std::lock_guard<std::mutex> lock(mutex);
    pending.push_back(std::move(work));
    const uint8_t wake = 1;
    size_t size = sizeof wake;
    const aud_error_t err = aud_socket_sendto(sendFd, &wake, &size, &dest);
    if (err != AUD_SUCCESS)
    {
        pending.pop_back();
        throwLibraryError(err);
    }
}

// Drains every wake byte first, so many posts become one wake; three posts leave three bytes, one
// call reads them all, runs three items and returns 3. A post that lands after the drain but
// before the swap is run now, and its byte causes a later call that returns 0.
size_t EventQueue::runPending()
{
    uint8_t drain[64];
    for (;;)
    {
        size_t size = sizeof drain;
        if (aud_socket_recv(receiveFd, drain, &size) != AUD_SUCCESS)
            break;
    }
    std::deque<std::function<void()>> work;
    {
        std::lock_guard<std::mutex> lock(mutex);
        work.swap(pending);
    }
    // Run outside the lock: work may post again.
    for (auto& item : work)
        item();
    return work.size();
}

// TlsTcpClient.

struct TlsTcpClient::Impl
{
    // Declared in the reverse of the order they must go in: the worker
    // thread first, the I/O context last.
    std::shared_ptr<asio::io_context> io;
    std::shared_ptr<asio::ip::tcp::resolver> resolver;
    std::shared_ptr<asio::ssl::context> tls;
    std::shared_ptr<EventListener> listener;
    std::vector<std::shared_ptr<asio::ssl::stream<asio::ip::tcp::socket>>> connections;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::shared_ptr<EventQueue> events;
    std::thread worker;
    std::atomic<int> state { New };

    Impl()
        : io(std::make_shared<asio::io_context>()),
          resolver(std::make_shared<asio::ip::tcp::resolver>(io->get_executor()))
    {
    }

    // Teardown runs only in Connecting or Connected. Dropping the work guard and stopping the
    // context lets the worker's run return, so the join does not hang; the sockets are closed only
    // after the join, so the worker no longer touches them.
    ~Impl()
    {
        const int s = state.load();
        if (s != Connecting && s != Connected)
            return;
        work.reset();
        io->stop();
        if (worker.joinable())
            worker.join();
        for (auto& c : connections)
        {
            asio::error_code ignored;
            c->lowest_layer().close(ignored);
        }
    }
};

// The destructor is defaulted; Impl and its teardown go with the last shared reference.
TlsTcpClient::TlsTcpClient() : impl(std::make_shared<Impl>()) {}

TlsTcpClient::~TlsTcpClient() = default;

void TlsTcpClient::setListener(std::shared_ptr<EventListener> listener)
{
    impl->listener = std::move(listener);
}

void TlsTcpClient::setCertificateAuthority(const std::string& pem)
{
    // The generic method negotiates the highest version both sides have;
    // nothing below TLS 1.2 is accepted.
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::sslv23);
    // Failing here throws before any Impl member changes, so an earlier TLS context and queue stay
    // in place.
    if (SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION) != 1)
        throw std::system_error(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category(),
                                "set_min_proto_version");
    // A peer that sends no certificate, or one not signed by this authority, fails the handshake.
    context->set_verify_mode(asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert);
    context->add_certificate_authority(asio::buffer(pem.data(), pem.size()));
    // A new queue on every call; if its constructor throws, the client keeps its previous set-up.
    auto events = std::make_shared<EventQueue>();
    // Only a complete set-up replaces what the client had.
    impl->tls = std::move(context);
    impl->events = std::move(events);
    impl->state = Ready;
}

TlsTcpClient::State TlsTcpClient::state() const
{
    return static_cast<State>(impl->state.load());
}

void* TlsTcpClient::nativeTlsContext() const
{
    return impl->tls ? impl->tls->native_handle() : nullptr;
}

const EventQueue* TlsTcpClient::eventQueue() const
{
    // Null before the first successful setCertificateAuthority. A later call replaces the queue,
    // so an earlier pointer holds only while something else still owns that queue.
    return impl->events.get();
}

} // namespace weft
