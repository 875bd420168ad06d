#pragma once

// Layout of the event loop's records, for the loop itself and for tests
// that inspect it. Other modules use weft/aud_event_loop.h only.

#include "weft/aud_event_loop.h"
#include "weft/aud_list.h"

enum : uint32_t
{
    AUD_TIMER_ARMED = 0,
    // Created and armed during dispatch: parked.
    AUD_TIMER_PARKED = 1,
    // To be freed once dispatching ends.
    AUD_TIMER_FREE_PENDING = 2,
    // A periodic timer whose callback is running.
    AUD_TIMER_FIRING = 3,
    // Re-armed during dispatch.
    AUD_TIMER_REARMED = 4,
    // On no list.
    AUD_TIMER_STOPPED = 5
};

#define AUD_TIMER_FLAG_PERSISTENT 0x1u

struct aud_timer_list
{
    aud_list_t timers;
    // Points to parked while the list is being dispatched, null otherwise.
    aud_list_t* dispatching;
    aud_list_t parked;
    // Every timer made on the loop, so that deleting the loop can free the
    // timers only to detach them (every timer is its owner's record).
    aud_list_t owned;
};

struct aud_timer
{
    // Null once the loop is deleted.
    aud_timer_list_t* owner;
    aud_timer_fn callback;
    void* context;
    uint32_t flags;
    aud_time_t expiry;
    aud_time_t period;
    uint32_t state;
    const char* owner_name;
    char label[AUD_TIMER_LABEL_SIZE];
    aud_list_node_t node;
    aud_list_node_t owned_node;
};

enum : int
{
    AUD_WATCH_ACTIVE = 0,
    AUD_WATCH_ADDED = 1,
    AUD_WATCH_REMOVED = 2
};

struct aud_watch_set
{
    aud_list_t watches;
    int nfds;
    fd_set fds;
};

struct aud_socket_watch
{
    struct aud_watch_set* set;
    int fd;
    int set_index;
    int state;
    aud_socket_fn callback;
    void* context;
    aud_list_node_t node;
};

struct aud_deferred_entry
{
    aud_deferred_fn callback;
    void* context;
};

struct aud_deferred_array
{
    struct aud_deferred_entry* entries;
    uint32_t capacity;
    uint32_t count;
};

#define AUD_DEFERRED_INITIAL_CAPACITY 16

struct aud_deferred_queue
{
    struct aud_deferred_array arrays[2];
    uint32_t current;
    int running;
    int closing;
};

struct aud_event_loop
{
    aud_timer_list_t timers;
    struct aud_watch_set sets[AUD_WATCH_SET_COUNT];
    int dispatching;
    uint32_t changed_mask;
    uint32_t parked_mask;
    struct aud_deferred_queue deferred;
    int deleting;
};
