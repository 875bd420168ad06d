/*
 * Wraps weft::TlsTcpClient in a procedural handle from which no exception escapes.
 * tls_tcp_client_new builds the handle record, the client and a listener proxy that points back at
 * the record. The client's reports therefore reach whatever callbacks and user data the record
 * holds when they fire. Setting the certificate authority is the only call that can fail after
 * construction: a system error is mapped to its error code, and any other exception is logged and
 * returned as FAULT. Deletion detaches the proxy from the client before the record is freed.
 */
#include "weft/tls_tcp_client.h"

#include "weft/tls/TlsTcpClient.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <system_error>

namespace
{

// Declared ahead because the record below holds a shared_ptr to the proxy, while the proxy's
// bodies read the record's fields.
class EventListenerProxy;

} // namespace

struct tls_tcp_client
{
    std::shared_ptr<weft::TlsTcpClient> client;
    std::shared_ptr<EventListenerProxy> proxy;
    void* user_data = nullptr;
    tls_tcp_client_state_fn state_callback = nullptr;
    tls_tcp_client_message_fn message_callback = nullptr;
    aud_log_t* log = nullptr;
};

namespace
{

// Hands the client's reports to the procedural callbacks.
class EventListenerProxy : public weft::EventListener
{
public:
    // A raw back-pointer to the record. It stays valid only until tls_tcp_client_delete takes the
    // proxy off the client.
    explicit EventListenerProxy(tls_tcp_client* owner) : owner(owner) {}

    void onConnectionState(int state) override
    {
        // Either callback may be null; a report arriving with no callback set is dropped.
        if (owner->state_callback != nullptr)
            owner->state_callback(owner->user_data, state);
    }

    void onMessage(const uint8_t* data, size_t length) override
    {
        if (owner->message_callback != nullptr)
            owner->message_callback(owner->user_data, data, length);
    }

private:
    tls_tcp_client* owner;
};

void reportFailure(aud_log_t* log, const char* what)
{
    aud_log_printf(log, AUD_LOG_ERROR, "Failed to initialise tls_tcp_client: %s\n", what);
}

} // namespace

aud_error_t tls_tcp_client_new(tls_tcp_client_t** out)
{
    if (out == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    *out = nullptr;
    // Starts null so the catch can delete whatever was built: a partly filled record releases its
    // client and proxy when destroyed.
    tls_tcp_client* wrapper = nullptr;
    try
    {
        wrapper = new tls_tcp_client;
        wrapper->client = std::make_shared<weft::TlsTcpClient>();
        // The proxy exists before setListener, so the client never holds a listener whose record
        // is missing.
        wrapper->proxy = std::make_shared<EventListenerProxy>(wrapper);
        wrapper->client->setListener(wrapper->proxy);
    }
    catch (...)
    {
        delete wrapper;
        return AUD_ERR_FAULT;
    }
    *out = wrapper;
    return AUD_SUCCESS;
}

void tls_tcp_client_delete(tls_tcp_client_t** client)
{
    if (client == nullptr || *client == nullptr)
        return;
    tls_tcp_client* wrapper = *client;
    *client = nullptr;
    // The client may outlive this wrapper through other owners; it must
    // not report into freed memory.
    wrapper->client->setListener(nullptr);
    wrapper->client.reset();
    wrapper->proxy.reset();
    delete wrapper;
}

aud_error_t tls_tcp_client_set_user_data(tls_tcp_client_t* client, void* user_data)
{
    if (client == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    client->user_data = user_data;
    return AUD_SUCCESS;
}

void tls_tcp_client_set_connection_state_callback(tls_tcp_client_t* client, tls_tcp_client_state_fn callback)
{
    if (client != nullptr)
        client->state_callback = callback;
}

void tls_tcp_client_set_log(tls_tcp_client_t* client, aud_log_t* log)
{
    if (client != nullptr)
        client->log = log;
}

void tls_tcp_client_set_message_callback(tls_tcp_client_t* client, tls_tcp_client_message_fn callback)
{
    if (client != nullptr)
        client->message_callback = callback;
}

aud_error_t tls_tcp_client_set_certificate_authority(tls_tcp_client_t* client, const char* pem)
{
    if (client == nullptr || pem == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    try
    {
        client->client->setCertificateAuthority(pem);
        return AUD_SUCCESS;
    }
    catch (const std::system_error& e)
    {
        // Only system error numbers go through the errno table; OpenSSL's
        // and asio's own codes mean something else.
        const std::error_category& category = e.code().category();
        // Only nonzero errno-style codes are mapped: for example, a generic-category error with
        // value 2 goes through aud_error_from_errno, while a value of 0 or an OpenSSL category is
        // logged and falls through to FAULT.
        if ((category == std::system_category() || category == std::generic_category()) && e.code().value() != 0)
            return aud_error_from_errno(e.code().value());
        reportFailure(client->log, e.what());
    }
    catch (const std::exception& e)
    {
        reportFailure(client->log, e.what());
    }
    catch (...)
    {
        reportFailure(client->log, "unknown exception");
    }
    return AUD_ERR_FAULT;
}

int tls_tcp_client_get_state(const tls_tcp_client_t* client)
{
    // The enum's New 0 and Ready 1 are the same numbers as TLS_TCP_CLIENT_STATE_NEW and
    // TLS_TCP_CLIENT_STATE_READY.
    return client != nullptr ? static_cast<int>(client->client->state()) : -1;
}
