#pragma once

// The library's single-threaded event loop: socket watches on three
// descriptor sets (read, write, except), timers sorted by expiry, and a
// queue of deferred calls. It never waits by itself; the application runs
// it through the external-loop adapter (weft/aud_external_loop.h).
//
// Timers read aud_time_now (a monotonic clock). Callbacks may start, stop,
// re-arm or delete any timer and change any watch, their own included; a
// timer armed or a watch added inside a callback waits for the next pass.
// Callbacks never delete the loop.

#include "weft/aud_error.h"
#include "weft/aud_time.h"

#include <cstdint>
#include <sys/select.h>

typedef struct aud_event_loop aud_event_loop_t;
typedef struct aud_timer aud_timer_t;
typedef struct aud_timer_list aud_timer_list_t;
typedef struct aud_deferred_queue aud_deferred_queue_t;

#define AUD_TIMER_REASON_EXPIRED 0
#define AUD_SOCKET_REASON_READY 0
#define AUD_DEFERRED_REASON_RUN 0
// The call is dropped because its loop is being deleted.
#define AUD_DEFERRED_REASON_DROPPED 1

typedef void (*aud_timer_fn)(int reason, aud_timer_t* timer);
typedef void (*aud_socket_fn)(int reason, int fd, int set_index, void* context);

// Index + 1 within its array; bit 31 marks the second array. 0 is none.
typedef uint32_t aud_deferred_handle_t;
#define AUD_DEFERRED_HANDLE_SECOND_ARRAY 0x80000000u
typedef void (*aud_deferred_fn)(int reason, aud_event_loop_t* loop, aud_deferred_handle_t handle, void* context);

// Watch sets.
#define AUD_WATCH_READ 0
#define AUD_WATCH_WRITE 1
#define AUD_WATCH_EXCEPT 2
#define AUD_WATCH_SET_COUNT 3

// Watch modes: add, change or (null callback) remove; change or remove an
// existing watch only (NOTFOUND otherwise); add only (ALREADY when active).
#define AUD_WATCH_MODE_ANY 0
#define AUD_WATCH_MODE_CHANGE 1
#define AUD_WATCH_MODE_ADD 2

#define AUD_TIMER_LABEL_SIZE 16

// Loop.
aud_error_t aud_event_loop_new(aud_event_loop_t** out);
// Frees the watches, detaches the timers (their owners still delete them),
// then calls the deferred calls still
// queued once with AUD_DEFERRED_REASON_DROPPED. Defers made meanwhile give
// CLOSING.
aud_error_t aud_event_loop_delete(aud_event_loop_t* loop);

// Timers.
// A stopped persistent timer; it lives until aud_timer_delete.
aud_error_t aud_timer_new(aud_event_loop_t* loop, aud_timer_fn callback, void* context, aud_timer_t** out);
// A one-shot timer armed at (start, or now) + delay. It fires once and stays
// the caller's record: the caller closes it with aud_timer_delete, after it
// fired or before (then it never fires). The loop never frees it, so the
// handle cannot dangle.
aud_error_t aud_timer_start_oneshot(aud_event_loop_t* loop, aud_timer_fn callback, const aud_time_t* start,
                                    const aud_time_t* delay, void* context, aud_timer_t** out);
// Arms at (start, or now) + delay, without a period.
aud_error_t aud_timer_schedule(aud_timer_t* timer, const aud_time_t* start, const aud_time_t* delay);
// Arms at first (or now + period) and then every period after each firing
// (counted from the dispatch time). The period must be above zero.
aud_error_t aud_timer_schedule_periodic(aud_timer_t* timer, const aud_time_t* first, const aud_time_t* period);
// Stops a persistent timer; INVALIDPARAMETER for a one-shot.
aud_error_t aud_timer_cancel(aud_timer_t* timer);
aud_error_t aud_timer_delete(aud_timer_t* timer);
int aud_timer_is_armed(const aud_timer_t* timer);
void* aud_timer_get_context(const aud_timer_t* timer);
// The expiry, or null when stopped.
const aud_time_t* aud_timer_get_expiry(const aud_timer_t* timer);
// Diagnostic names: the owner's name (kept as a pointer) and a label of at
// most 15 characters.
void aud_timer_set_name(aud_timer_t* timer, const char* owner_name, const char* label);

aud_timer_list_t* aud_event_loop_get_timer_list(aud_event_loop_t* loop);
// Lowers *candidate to the first timer's expiry when that is earlier.
void aud_timer_list_first_expiry(const aud_timer_list_t* list, aud_time_t* candidate);
// Fires the timers due at now; INVALIDSTATE when called from a timer callback.
aud_error_t aud_timer_list_dispatch(aud_timer_list_t* list, const aud_time_t* now, unsigned* count);

// Socket watches. Descriptors must be within 0 .. FD_SETSIZE - 1.
aud_error_t aud_event_loop_watch_socket(aud_event_loop_t* loop, int fd, int set_index, aud_socket_fn callback,
                                        void* context, int mode);
// ORs the set's descriptors into *set and raises *nfds to the set's.
aud_error_t aud_event_loop_copy_set(aud_event_loop_t* loop, int set_index, int* nfds, fd_set* set);
// Calls the active watches whose descriptor is ready, clearing each bit.
aud_error_t aud_event_loop_dispatch_set(aud_event_loop_t* loop, int set_index, int nfds, fd_set* ready);
// Applies the watch changes parked during dispatch.
aud_error_t aud_event_loop_finish_dispatch(aud_event_loop_t* loop);

// Deferred calls: queued calls run at the next deferred run; calls queued
// by running callbacks wait for the run after.
aud_error_t aud_event_loop_defer_call(aud_event_loop_t* loop, aud_deferred_handle_t* out_handle,
                                      aud_deferred_fn callback, void* context);
aud_error_t aud_event_loop_cancel_call(aud_event_loop_t* loop, aud_deferred_handle_t handle,
                                       aud_deferred_fn callback, void* context);
aud_error_t aud_event_loop_run_deferred(aud_event_loop_t* loop);
aud_deferred_queue_t* aud_event_loop_get_deferred_queue(aud_event_loop_t* loop);
// INVALIDSTATE when called from one of the calls it runs.
aud_error_t aud_deferred_queue_run(aud_deferred_queue_t* queue, aud_event_loop_t* loop, int reason,
                                   unsigned* count);
// 1 when deferred calls are queued.
int aud_event_loop_has_deferred(const aud_event_loop_t* loop);

// Lowers *candidate to the first timer's expiry, and to zero when deferred
// calls are queued.
void aud_event_loop_next_wakeup(const aud_event_loop_t* loop, aud_time_t* candidate);
// Fires the timers due at now.
aud_error_t aud_event_loop_run_once(aud_event_loop_t* loop, const aud_time_t* now);
