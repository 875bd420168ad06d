/*
 * Manages the library's two kinds of environment. The process-wide env is one static record, set
 * up lazily by the first aud_env_acquire_global with a log object of its own. A private env is
 * allocated by aud_env_new and may own a log object and an event loop. Flags record which kind an
 * env is and what it owns, and release and delete check them so each kind is torn down only by its
 * own call. The file also seeds random().
 */
#include "weft/aud_env.h"

#include "weft/aud_event_loop.h"
#include "weft/aud_log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/random.h>
#include <unistd.h>

namespace
{

aud_env_t globalEnv {};

} // namespace

void aud_random_seed(void)
{
    unsigned seed = 0;
    // getrandom with GRND_NONBLOCK can fail or return fewer bytes. In that case the seed mixes
    // nanoseconds, seconds and the pid shifted up 16 bits, so processes started in the same second
    // still differ.
    if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed))
    {
        timespec ts {};
        clock_gettime(CLOCK_REALTIME, &ts);
        seed = static_cast<unsigned>(ts.tv_nsec) ^ static_cast<unsigned>(ts.tv_sec) ^
               (static_cast<unsigned>(getpid()) << 16);
    }
    srandom(seed);
}

aud_error_t aud_env_acquire_global(aud_env_t** out)
{
    if (out == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    // Only the first reference does the setup. A failed log allocation returns before the count
    // rises, so the next acquire retries the whole setup, reseeding included.
    if (globalEnv.refcount == 0)
    {
        aud_random_seed();
        aud_log_t* log = aud_log_new();
        if (log == nullptr)
            return AUD_ERR_NOMEMORY;
        globalEnv.log = log;
        // The flag lets the last release free the log. It is cleared again at that point, so a
        // later first acquire makes a fresh log.
        globalEnv.flags |= AUD_ENV_FLAG_OWNS_LOG;
    }
    globalEnv.refcount++;
    *out = &globalEnv;
    return AUD_SUCCESS;
}

void aud_env_release(aud_env_t* env)
{
    if (env == nullptr)
        return;
    if ((env->flags & AUD_ENV_FLAG_PRIVATE) != 0)
    {
        aud_log_printf(env->log, AUD_LOG_ERROR, "Error: This env cannot be cleaned up using aud_env_release!\n");
        return;
    }
    // A release without a reference would wrap the count and free the log
    // object of later holders.
    if (env->refcount == 0)
        return;
    // A release without a matching reference was already refused above, so the count cannot wrap
    // here.
    env->refcount--;
    if (env->refcount == 0)
    {
        if ((env->flags & AUD_ENV_FLAG_OWNS_LOG) != 0)
            aud_log_free(env->log);
        // The static record itself stays; until the next acquire, aud_env_get_log returns null for
        // it.
        env->log = nullptr;
        env->flags &= ~AUD_ENV_FLAG_OWNS_LOG;
    }
}

aud_error_t aud_env_new(uint32_t options, aud_env_t** out)
{
    if (out == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    *out = nullptr;
    // calloc zeroes the log, loop, user-data and flag fields, so aud_env_delete can take a
    // half-built env and free only what the flags say it owns.
    auto* env = static_cast<aud_env_t*>(std::calloc(1, sizeof(aud_env_t)));
    if (env == nullptr)
        return AUD_ERR_NOMEMORY;
    env->refcount = 1;
    // PRIVATE makes aud_env_release refuse this env, and HEAP lets aud_env_delete accept it.
    env->flags = AUD_ENV_FLAG_HEAP | AUD_ENV_FLAG_PRIVATE;
    if ((options & AUD_ENV_OPTION_LOG) != 0)
    {
        env->log = aud_log_new();
        if (env->log == nullptr)
        {
            // HEAP is already set, so this delete goes through; it frees only what the flags say
            // the env owns, here nothing yet.
            aud_env_delete(env);
            return AUD_ERR_NOMEMORY;
        }
        env->flags |= AUD_ENV_FLAG_OWNS_LOG;
    }
    if ((options & AUD_ENV_OPTION_EVENT_LOOP) != 0)
    {
        if (aud_event_loop_new(&env->event_loop) != AUD_SUCCESS)
        {
            aud_env_delete(env);
            // Any failure of the loop creation is reported as NOMEMORY. The log made above is
            // freed by the delete.
            return AUD_ERR_NOMEMORY;
        }
        env->flags |= AUD_ENV_FLAG_OWNS_EVENT_LOOP;
    }
    *out = env;
    return AUD_SUCCESS;
}

void aud_env_delete(aud_env_t* env)
{
    // The static process-wide env has no HEAP flag, so it is never freed here.
    if (env == nullptr || (env->flags & AUD_ENV_FLAG_HEAP) == 0)
        return;
    // The loop goes first: the deferred calls it drops run now and may log.
    if ((env->flags & AUD_ENV_FLAG_OWNS_EVENT_LOOP) != 0 && env->event_loop != nullptr)
        aud_event_loop_delete(env->event_loop);
    env->event_loop = nullptr;
    if ((env->flags & AUD_ENV_FLAG_OWNS_LOG) != 0)
        aud_log_free(env->log);
    env->log = nullptr;
    std::free(env);
}

void aud_env_set_user_data(aud_env_t* env, void* data, aud_env_free_fn free_fn)
{
    if (env == nullptr)
        return;
    env->user_data = data;
    // The free function is only stored; aud_env_delete does not call it.
    env->user_data_free = free_fn;
}

void* aud_env_get_user_data(const aud_env_t* env)
{
    return env != nullptr ? env->user_data : nullptr;
}

aud_log_t* aud_env_get_log(const aud_env_t* env)
{
    return env != nullptr ? env->log : nullptr;
}

aud_event_loop_t* aud_env_get_event_loop(const aud_env_t* env)
{
    return env != nullptr ? env->event_loop : nullptr;
}
