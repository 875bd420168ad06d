#pragma once

// The environment every library object hangs from: user data, a log
// object and, for private environments, an event loop.
//
// The process-wide env is one static instance shared by reference count
// and never has an event loop. A private env is made by aud_env_new and
// freed by aud_env_delete.

#include "weft/aud_error.h"

#include <cstdint>

struct aud_log;
struct aud_event_loop;

typedef void (*aud_env_free_fn)(void* data);

#define AUD_ENV_FLAG_HEAP 0x1u
#define AUD_ENV_FLAG_OWNS_LOG 0x2u
#define AUD_ENV_FLAG_OWNS_EVENT_LOOP 0x4u
#define AUD_ENV_FLAG_PRIVATE 0x8u

// Options of aud_env_new.
#define AUD_ENV_OPTION_LOG 0x2u
#define AUD_ENV_OPTION_EVENT_LOOP 0x4u

typedef struct aud_env
{
    void* user_data;
    aud_env_free_fn user_data_free;
    struct aud_log* log;
    struct aud_event_loop* event_loop;
    uint32_t refcount;
    uint32_t flags;
} aud_env_t;

// Takes one reference on the process-wide env; the first one seeds the
// random generator and makes the env's log object.
aud_error_t aud_env_acquire_global(aud_env_t** out);
// Gives back one reference; the last one frees the log object. A private
// env is refused with an Error line on its own log; a release without a
// reference is ignored.
void aud_env_release(aud_env_t* env);

// A private env with a log object (AUD_ENV_OPTION_LOG) and/or an event
// loop (AUD_ENV_OPTION_EVENT_LOOP).
aud_error_t aud_env_new(uint32_t options, aud_env_t** out);
// Deletes the owned event loop (whose dropped deferred calls may still
// log), then the owned log object, then the record. The user data's free
// function is not called. Null and envs not made by aud_env_new are ignored.
void aud_env_delete(aud_env_t* env);

void aud_env_set_user_data(aud_env_t* env, void* data, aud_env_free_fn free_fn);
void* aud_env_get_user_data(const aud_env_t* env);
struct aud_log* aud_env_get_log(const aud_env_t* env);
struct aud_event_loop* aud_env_get_event_loop(const aud_env_t* env);

// Seeds the system's random generator (random()) from its entropy source.
void aud_random_seed(void);
