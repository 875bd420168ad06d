#pragma once

// Procedural face of the domain-manager TLS client (weft/tls/TlsTcpClient.h).
// It owns an I/O context, a TCP resolver, a TLS context that trusts one
// certificate authority and verifies the peer, and a loopback event queue.
// Nothing here connects or starts a thread; no exception leaves it.

#include "weft/aud_error.h"
#include "weft/aud_log.h"

#include <cstddef>
#include <cstdint>

typedef struct tls_tcp_client tls_tcp_client_t;

typedef void (*tls_tcp_client_state_fn)(void* user_data, int state);
typedef void (*tls_tcp_client_message_fn)(void* user_data, const uint8_t* data, size_t length);

// Client states.
#define TLS_TCP_CLIENT_STATE_NEW 0
#define TLS_TCP_CLIENT_STATE_READY 1

// FAULT when construction throws.
aud_error_t tls_tcp_client_new(tls_tcp_client_t** out);
// Null (or a null *client) is ignored; *client is cleared.
void tls_tcp_client_delete(tls_tcp_client_t** client);
aud_error_t tls_tcp_client_set_user_data(tls_tcp_client_t* client, void* user_data);
void tls_tcp_client_set_connection_state_callback(tls_tcp_client_t* client, tls_tcp_client_state_fn callback);
void tls_tcp_client_set_message_callback(tls_tcp_client_t* client, tls_tcp_client_message_fn callback);
// The log object its failures go to (null: none).
void tls_tcp_client_set_log(tls_tcp_client_t* client, aud_log_t* log);
// Makes the TLS context (TLS 1.2 or later, peer verified) trusting the
// certificates of the PEM text, and the event queue. A system error gives
// its mapped code; anything else, OpenSSL's errors included, logs
// "Failed to initialise tls_tcp_client: <text>" at Error on the client's log
// (tls_tcp_client_set_log; none drops it) and gives FAULT.
aud_error_t tls_tcp_client_set_certificate_authority(tls_tcp_client_t* client, const char* pem);
// TLS_TCP_CLIENT_STATE_*, or -1 for null.
int tls_tcp_client_get_state(const tls_tcp_client_t* client);
