#pragma once

// The login object of the domain handler: it would log in to a domain
// manager over HTTPS. Making one initialises the HTTP library; no request
// is ever made in the ad-hoc domain.

#include "weft/aud_env.h"
#include "weft/aud_error.h"
#include "weft/weft_byte_buffer.h"

struct weft_domain_handler;

typedef void (*weft_login_state_fn)(struct weft_domain_handler* handler, int state);

#define WEFT_LOGIN_STATE_IDLE 0

typedef struct weft_login
{
    aud_env_t* env;
    struct weft_domain_handler* handler;
    int request_state;
    weft_byte_buffer_t request;
    weft_byte_buffer_t response;
    weft_login_state_fn state_callback;
} weft_login_t;

// Runs the HTTP library's global initialisation (every time: the library
// counts them), then makes the record. NOMEMORY.
aud_error_t weft_login_new(aud_env_t* env, weft_login_t** out);
aud_error_t weft_login_set_handler(weft_login_t* login, struct weft_domain_handler* handler);
aud_error_t weft_login_set_state_callback(weft_login_t* login, weft_login_state_fn callback);
// Stops a request in progress and frees its buffers, then the record;
// clears *login. Null is ignored.
void weft_login_delete(weft_login_t** login);

// Test seam: how many times the HTTP library's global initialisation ran.
unsigned weft_login_global_init_count(void);
