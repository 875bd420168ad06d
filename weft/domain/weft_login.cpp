/*
 * Creates and frees login objects that hold an environment, a back pointer to a domain handler, a
 * state callback, a request state and request and response buffers. Each creation also initialises
 * the HTTP library and raises a process-wide counter that can be read back.
 */
#include "weft/weft_login.h"
#include "weft/aud_log.h"
#include "weft/aud_env.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <curl/curl.h>

namespace
{

// Counts weft_login_new calls that got past the argument check, across the whole process.
std::atomic<unsigned> globalInitCount { 0 };

} // namespace

aud_error_t weft_login_new(aud_env_t* env, weft_login_t** out)
{
    if (out == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    *out = nullptr;
    // Never undone: the HTTP library may be in use elsewhere in the process.
    globalInitCount++;
    // The counter is raised before this call, and it stays raised even when this call or the
    // allocation below fails. A failed global init is only logged, and the login is still made.
    const CURLcode init = curl_global_init(CURL_GLOBAL_ALL);
    if (init != CURLE_OK)
        aud_log_printf(aud_env_get_log(env), AUD_LOG_ERROR, "%s: curl_global_init failed: %s\n", "weft_login_new",
                       curl_easy_strerror(init));
    auto* login = static_cast<weft_login_t*>(std::calloc(1, sizeof(weft_login_t)));
    if (login == nullptr)
        return AUD_ERR_NOMEMORY;
    login->env = env;
    login->request_state = WEFT_LOGIN_STATE_IDLE;
    *out = login;
    return AUD_SUCCESS;
}

aud_error_t weft_login_set_handler(weft_login_t* login, struct weft_domain_handler* handler)
{
    if (login == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    login->handler = handler;
    return AUD_SUCCESS;
}

aud_error_t weft_login_set_state_callback(weft_login_t* login, weft_login_state_fn callback)
{
    if (login == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    login->state_callback = callback;
    return AUD_SUCCESS;
}

void weft_login_delete(weft_login_t** login)
{
    if (login == nullptr || *login == nullptr)
        return;
    // The caller's pointer is cleared first, so a repeated delete through it does nothing.
    weft_login_t* l = *login;
    *login = nullptr;
    // No request is ever started, so stopping one is only letting go of
    // its buffers.
    l->request_state = WEFT_LOGIN_STATE_IDLE;
    weft_byte_buffer_clear(&l->request);
    weft_byte_buffer_clear(&l->response);
    std::free(l);
}

unsigned weft_login_global_init_count(void)
{
    return globalInitCount.load();
}
