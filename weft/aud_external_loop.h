#pragma once

// The adapter through which the application runs the library's event loop
// from its own select(): fill the descriptor sets and get the time-out,
// select, then process the sets that came back ready.

#include "weft/aud_error.h"
#include "weft/aud_time.h"

#include <sys/select.h>

struct aud_env;

typedef struct aud_external_loop aud_external_loop_t;

typedef struct aud_fdsets
{
    // Highest descriptor + 1.
    int nfds;
    fd_set read;
    fd_set write;
    fd_set except;
} aud_fdsets_t;

// Empties the sets and sets nfds to 0.
void aud_fdsets_clear(aud_fdsets_t* fdsets);

// Uses the env's event loop, making one (owned by the env) when it has
// none. The process-wide env, which never has an event loop, is refused.
aud_error_t aud_external_loop_new(struct aud_env* env, aud_external_loop_t** out);
// Frees the adapter, not the loop; NOTINITIALISED for null.
aud_error_t aud_external_loop_delete(aud_external_loop_t* adapter);

// ORs the loop's read, write and except sets into the caller's and raises
// its nfds (fdsets may be null); gives the time to wait (may be null): at
// most 60 s, the time to the first timer, and 0 while deferred calls wait
// or a timer is due.
aud_error_t aud_external_loop_fill_fdsets(aud_external_loop_t* adapter, aud_fdsets_t* fdsets, aud_time_t* timeout);

// Dispatches the ready read, write and except sets (may be null), runs the
// deferred calls, fires the timers due now and runs the deferred calls
// again, each step only after the previous one succeeded. INVALIDSTATE when
// called while a processing of this adapter is running.
aud_error_t aud_external_loop_process_fdsets(aud_external_loop_t* adapter, aud_fdsets_t* ready);
