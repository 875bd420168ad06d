/*
 * Lets an application run the library's event loop from its own select() call.
 * aud_external_loop_new binds an adapter to an env's loop and creates the loop when the env has
 * none. Each pass then calls fill_fdsets to merge the loop's descriptors and get the wait, then
 * selects, then gives the ready sets to process_fdsets. The adapter only points at the env and
 * loop, so deleting it leaves the loop with the env.
 */
#include "weft/aud_external_loop.h"

#include "weft/aud_env.h"
#include "weft/aud_event_loop.h"

#include <atomic>
#include <new>

struct aud_external_loop
{
    aud_env_t* env;
    aud_event_loop_t* loop;
    // Set while a processing runs: guards against a callback re-entering it
    // and against a second thread driving the library at the same time.
    std::atomic<int> processing;
};

namespace
{

// Caps the wait that fill_fdsets reports, so an idle loop still wakes at least once a minute.
constexpr int64_t maxWaitSeconds = 60;

} // namespace

void aud_fdsets_clear(aud_fdsets_t* fdsets)
{
    if (fdsets == nullptr)
        return;
    fdsets->nfds = 0;
    FD_ZERO(&fdsets->read);
    FD_ZERO(&fdsets->write);
    FD_ZERO(&fdsets->except);
}

aud_error_t aud_external_loop_new(aud_env_t* env, aud_external_loop_t** out)
{
    if (env == nullptr || out == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    *out = nullptr;
    // A loop made on the process-wide env would never be deleted.
    if ((env->flags & AUD_ENV_FLAG_PRIVATE) == 0)
        return AUD_ERR_INVALIDPARAMETER;
    // Records whether this call created the loop, so that a failed adapter allocation undoes only
    // its own work and leaves an existing loop in place.
    bool madeLoop = false;
    if (env->event_loop == nullptr)
    {
        const aud_error_t err = aud_event_loop_new(&env->event_loop);
        if (err != AUD_SUCCESS)
            return err;
        // Marks the loop as the env's to delete, since deleting the adapter never frees it.
        env->flags |= AUD_ENV_FLAG_OWNS_EVENT_LOOP;
        madeLoop = true;
    }
    auto* adapter = new (std::nothrow) aud_external_loop;
    if (adapter == nullptr)
    {
        if (madeLoop)
        {
            aud_event_loop_delete(env->event_loop);
            env->event_loop = nullptr;
            env->flags &= ~AUD_ENV_FLAG_OWNS_EVENT_LOOP;
        }
        return AUD_ERR_NOMEMORY;
    }
    adapter->env = env;
    adapter->loop = env->event_loop;
    adapter->processing.store(0);
    *out = adapter;
    return AUD_SUCCESS;
}

aud_error_t aud_external_loop_delete(aud_external_loop_t* adapter)
{
    if (adapter == nullptr)
        return AUD_ERR_NOTINITIALISED;
    delete adapter;
    return AUD_SUCCESS;
}

aud_error_t aud_external_loop_fill_fdsets(aud_external_loop_t* adapter, aud_fdsets_t* fdsets, aud_time_t* timeout)
{
    if (adapter == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    if (adapter->loop == nullptr)
        return AUD_ERR_INVALIDSTATE;
    if (fdsets != nullptr)
    {
        // copy_set ORs into the sets rather than replacing them, so the caller clears them first
        // (aud_fdsets_clear) and may add its own descriptors; nfds only ever rises.
        aud_event_loop_copy_set(adapter->loop, 0, &fdsets->nfds, &fdsets->read);
        aud_event_loop_copy_set(adapter->loop, 1, &fdsets->nfds, &fdsets->write);
        aud_event_loop_copy_set(adapter->loop, 2, &fdsets->nfds, &fdsets->except);
    }
    if (timeout != nullptr)
    {
        aud_time_t now {};
        const aud_error_t err = aud_time_now(&now);
        if (err != AUD_SUCCESS)
            return err;
        const aud_time_t limit { maxWaitSeconds, 0 };
        aud_time_t candidate {};
        // Starts from now + 60 s; next_wakeup lowers it to the first timer's expiry, or to zero
        // while deferred calls wait. Example: now 100.5 s and a timer at 103.0 s give 2.5 s, while
        // a timer at 100.2 s gives -0.3 s, which is clamped to 0 below.
        aud_time_add(&candidate, &now, &limit);
        aud_event_loop_next_wakeup(adapter->loop, &candidate);
        aud_time_sub(timeout, &candidate, &now);
        if (timeout->sec < 0 || (timeout->sec == 0 && timeout->usec <= 0))
            *timeout = {};
    }
    return AUD_SUCCESS;
}

aud_error_t aud_external_loop_process_fdsets(aud_external_loop_t* adapter, aud_fdsets_t* ready)
{
    if (adapter == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    if (adapter->loop == nullptr)
        return AUD_ERR_INVALIDSTATE;
    // exchange sets the flag and returns its old value in one step, so a nested call or a second
    // thread is refused before anything runs; every path past here clears the flag at the end.
    if (adapter->processing.exchange(1) != 0)
        return AUD_ERR_INVALIDSTATE;
    aud_event_loop_t* loop = adapter->loop;
    if (ready != nullptr)
    {
        aud_event_loop_dispatch_set(loop, 0, ready->nfds, &ready->read);
        aud_event_loop_dispatch_set(loop, 1, ready->nfds, &ready->write);
        aud_event_loop_dispatch_set(loop, 2, ready->nfds, &ready->except);
        // Runs after all three sets so that watch changes made by any socket callback apply only
        // once every set was dispatched.
        aud_event_loop_finish_dispatch(loop);
    }
    // Deferred calls run before the timers, for the calls queued by socket callbacks, and again
    // after the timers, for the calls queued by timers or by the first run.
    aud_error_t result = aud_event_loop_run_deferred(loop);
    if (result == AUD_SUCCESS)
    {
        aud_time_t now {};
        result = aud_time_now(&now);
        if (result == AUD_SUCCESS)
            result = aud_event_loop_run_once(loop, &now);
    }
    if (result == AUD_SUCCESS)
        result = aud_event_loop_run_deferred(loop);
    adapter->processing.store(0);
    return result;
}
