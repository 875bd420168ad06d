/*
 * Implements a single-threaded event loop with three parts: a sorted list of timers, sets of
 * watched socket descriptors, and a double-buffered queue of deferred calls. The caller drives it
 * from outside. For sockets it copies the sets with aud_event_loop_copy_set, waits on them, passes
 * each ready set to aud_event_loop_dispatch_set and then calls aud_event_loop_finish_dispatch.
 * Timers fire from aud_timer_list_dispatch, and deferred calls run from aud_deferred_queue_run.
 * During any dispatch, callbacks change items only by marking states or parking them, and the
 * changes are applied when the walk ends, so the nodes a walk is holding stay valid.
 */
#include "weft/aud_event_loop_impl.h"

#include <cstdlib>
#include <cstring>

namespace
{

// Each list node stores a pointer back to the record that embeds it; this recovers the timer from
// its node.
aud_timer_t* timerOf(aud_list_node_t* node)
{
    return static_cast<aud_timer_t*>(node->owner);
}

aud_socket_watch* watchOf(aud_list_node_t* node)
{
    return static_cast<aud_socket_watch*>(node->owner);
}

bool isPersistent(const aud_timer_t* t)
{
    return (t->flags & AUD_TIMER_FLAG_PERSISTENT) != 0;
}

// A zero period marks a one-shot schedule. aud_timer_schedule clears the period, and
// aud_timer_schedule_periodic sets a positive one.
bool hasPeriod(const aud_timer_t* t)
{
    return t->period.sec != 0 || t->period.usec != 0;
}

// Walks from the last timer, so timers of equal expiry keep the order in
// which they were armed.
void insertSorted(aud_timer_list_t* list, aud_timer_t* t)
{
    // The node is unlinked first, so a timer already on the timer list or the parked list is moved
    // rather than listed twice.
    aud_list_remove(&t->node);
    t->state = AUD_TIMER_ARMED;
    for (aud_list_node_t* n = list->timers.last; n != nullptr; n = n->prev)
    {
        // The <= places the new timer after every timer with the same expiry. With timers due at
        // 5, 7 and 7, a new one due at 7 lands after the second 7.
        if (aud_time_compare(&timerOf(n)->expiry, &t->expiry) <= 0)
        {
            aud_list_insert_after(n, &t->node);
            return;
        }
    }
    // Reached when the list is empty or every listed timer expires later.
    aud_list_push_front(&list->timers, &t->node);
}

// A timer is linked twice: node on the timer or parked list, and owned_node on the loop's owned
// list. Both links are dropped before the record is freed.
void freeTimer(aud_timer_t* t)
{
    aud_list_remove(&t->node);
    aud_list_remove(&t->owned_node);
    std::free(t);
}

aud_error_t arm(aud_timer_t* t, const aud_time_t& expiry, bool fresh)
{
    // The owner is cleared when the loop is deleted, and a timer in that state can no longer be
    // armed.
    aud_timer_list_t* list = t->owner;
    if (list == nullptr)
        return AUD_ERR_INVALIDSTATE;
    t->expiry = expiry;
    // dispatching is non-null only inside aud_timer_list_dispatch, where it points at that list's
    // parked list.
    if (list->dispatching != nullptr)
    {
        // Inserted when the dispatch ends, so it cannot fire in this one.
        t->state = fresh ? AUD_TIMER_PARKED : AUD_TIMER_REARMED;
        // A timer already linked (on the timer list during the walk) stays where it is, and the
        // dispatch's second pass moves it because it is no longer ARMED. A timer on no list is
        // parked directly.
        if (t->node.list == nullptr)
            aud_list_push_back(list->dispatching, &t->node);
        return AUD_SUCCESS;
    }
    insertSorted(list, t);
    return AUD_SUCCESS;
}

aud_error_t expiryFrom(const aud_time_t* start, const aud_time_t* delay, aud_time_t* out)
{
    aud_time_t base {};
    // A given start is normalised and used. Without one the base is the current time, and a clock
    // failure is passed back to the caller.
    if (start != nullptr)
    {
        base = *start;
        aud_time_normalise(&base);
    }
    else
    {
        const aud_error_t err = aud_time_now(&base);
        if (err != AUD_SUCCESS)
            return err;
    }
    // The expiry is the base plus the delay, or the base alone when there is no delay.
    if (delay != nullptr)
        aud_time_add(out, &base, delay);
    else
        *out = base;
    return AUD_SUCCESS;
}

// A stopped timer, listed among the loop's timers.
aud_timer_t* makeTimer(aud_event_loop_t* loop, aud_timer_fn callback, void* context, uint32_t flags)
{
    // calloc leaves period and expiry at zero, so a new timer has no period until it is scheduled.
    auto* t = static_cast<aud_timer_t*>(std::calloc(1, sizeof(aud_timer_t)));
    if (t == nullptr)
        return nullptr;
    aud_list_node_init(&t->node, t);
    aud_list_node_init(&t->owned_node, t);
    t->owner = &loop->timers;
    t->callback = callback;
    t->context = context;
    t->flags = flags;
    t->state = AUD_TIMER_STOPPED;
    // Every timer, one-shot or persistent, is on the owned list so that deleting the loop can find
    // and detach it.
    aud_list_push_back(&loop->timers.owned, &t->owned_node);
    return t;
}

aud_deferred_handle_t handleFor(uint32_t index, uint32_t array)
{
    // Handles are index + 1, so 0 never names an entry; the second array is marked by a flag bit.
    // Index 4 in the first array gives handle 5.
    return (index + 1) | (array != 0 ? AUD_DEFERRED_HANDLE_SECOND_ARRAY : 0u);
}

aud_socket_watch* findWatch(aud_watch_set* set, int fd)
{
    // The fd_set bit is a quick rejection, and a set bit is confirmed by walking the list. A watch
    // marked REMOVED is still found, because its bit stays set until the record is freed.
    if (!FD_ISSET(fd, &set->fds))
        return nullptr;
    for (aud_list_node_t* n = set->watches.first; n != nullptr; n = n->next)
        if (watchOf(n)->fd == fd)
            return watchOf(n);
    return nullptr;
}

void freeWatch(aud_socket_watch* w)
{
    aud_list_remove(&w->node);
    // The descriptor's bit is cleared, but the set's nfds is never lowered, so later copies still
    // scan up to the highest descriptor ever watched.
    FD_CLR(w->fd, &w->set->fds);
    std::free(w);
}

} // namespace

aud_error_t aud_event_loop_new(aud_event_loop_t** out)
{
    if (out == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    *out = nullptr;
    auto* loop = static_cast<aud_event_loop_t*>(std::calloc(1, sizeof(aud_event_loop_t)));
    if (loop == nullptr)
        return AUD_ERR_NOMEMORY;
    aud_list_init(&loop->timers.timers);
    aud_list_init(&loop->timers.parked);
    aud_list_init(&loop->timers.owned);
    for (aud_watch_set& set : loop->sets)
    {
        aud_list_init(&set.watches);
        FD_ZERO(&set.fds);
    }
    // The queue is ready from the start: its arrays are allocated on first use.
    loop->deferred.arrays[0].capacity = AUD_DEFERRED_INITIAL_CAPACITY;
    loop->deferred.arrays[1].capacity = AUD_DEFERRED_INITIAL_CAPACITY;
    *out = loop;
    return AUD_SUCCESS;
}

aud_error_t aud_event_loop_delete(aud_event_loop_t* loop)
{
    if (loop == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    // deleting makes new timers and watches fail with CLOSING; closing does the same for deferred
    // calls, including calls made from the dropped callbacks below.
    loop->deleting = 1;
    loop->deferred.closing = 1;

    // Every timer is its owner's record, one-shots included: detach them so
    // the owners' later deletes touch no freed loop.
    while (aud_list_node_t* n = aud_list_pop_front(&loop->timers.owned))
    {
        // Timers belong to their callers, so they are detached rather than freed. A later schedule
        // then returns INVALIDSTATE, and aud_timer_delete frees only the record.
        aud_timer_t* t = timerOf(n);
        aud_list_remove(&t->node);
        t->owner = nullptr;
        t->state = AUD_TIMER_STOPPED;
    }
    // Watch records are freed without calling their callbacks.
    for (aud_watch_set& set : loop->sets)
        while (aud_list_node_t* n = aud_list_pop_front(&set.watches))
            std::free(watchOf(n));

    // Walk a detached array: the dropped calls cannot queue into it (new
    // defers are refused) nor change it under the walk.
    aud_deferred_queue& q = loop->deferred;
    // Only the current array's pending calls are dropped; the other array's memory is freed below
    // without running it.
    const uint32_t current = q.current;
    aud_deferred_array dropped = q.arrays[current];
    // The slot is emptied before any callback runs. A cancel made from a dropped callback
    // therefore finds count 0 and returns NOTFOUND.
    q.arrays[current] = { nullptr, dropped.capacity, 0 };
    for (uint32_t i = 0; i < dropped.count; ++i)
    {
        const aud_deferred_entry e = dropped.entries[i];
        if (e.callback == nullptr)
            continue;
        dropped.entries[i].callback = nullptr;
        // Each dropped call gets REASON_DROPPED with the same handle it was issued, so its owner
        // can match the call and release its context.
        e.callback(AUD_DEFERRED_REASON_DROPPED, loop, handleFor(i, current), e.context);
    }
    std::free(dropped.entries);
    std::free(q.arrays[0].entries);
    std::free(q.arrays[1].entries);
    std::free(loop);
    return AUD_SUCCESS;
}

aud_error_t aud_timer_new(aud_event_loop_t* loop, aud_timer_fn callback, void* context, aud_timer_t** out)
{
    if (loop == nullptr || callback == nullptr || out == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    if (loop->deleting)
        return AUD_ERR_CLOSING;
    // Timers from here are persistent, so they can be cancelled and can report themselves armed.
    // One-shots from aud_timer_start_oneshot can do neither.
    aud_timer_t* t = makeTimer(loop, callback, context, AUD_TIMER_FLAG_PERSISTENT);
    if (t == nullptr)
        return AUD_ERR_NOMEMORY;
    *out = t;
    return AUD_SUCCESS;
}

aud_error_t aud_timer_start_oneshot(aud_event_loop_t* loop, aud_timer_fn callback, const aud_time_t* start,
                                    const aud_time_t* delay, void* context, aud_timer_t** out)
{
    // At least one of start and delay is needed. Start alone fires at start, and delay alone fires
    // that long after now.
    if (loop == nullptr || callback == nullptr || out == nullptr || (start == nullptr && delay == nullptr))
        return AUD_ERR_INVALIDPARAMETER;
    if (loop->deleting)
        return AUD_ERR_CLOSING;
    aud_time_t expiry {};
    const aud_error_t err = expiryFrom(start, delay, &expiry);
    if (err != AUD_SUCCESS)
        return err;
    aud_timer_t* t = makeTimer(loop, callback, context, 0);
    if (t == nullptr)
        return AUD_ERR_NOMEMORY;
    // The owner was just set, so arm cannot return INVALIDSTATE. The fresh flag makes a timer
    // created inside a dispatch PARKED.
    arm(t, expiry, true);
    *out = t;
    return AUD_SUCCESS;
}

aud_error_t aud_timer_schedule(aud_timer_t* timer, const aud_time_t* start, const aud_time_t* delay)
{
    if (timer == nullptr || (start == nullptr && delay == nullptr))
        return AUD_ERR_INVALIDPARAMETER;
    if (timer->owner == nullptr)
        return AUD_ERR_INVALIDSTATE;
    aud_time_t expiry {};
    const aud_error_t err = expiryFrom(start, delay, &expiry);
    if (err != AUD_SUCCESS)
        return err;
    // Clearing the period makes the next firing a one-shot, even for a timer that was periodic.
    timer->period = {};
    // Rescheduling a timer that is already armed moves it to its new place in the list.
    return arm(timer, expiry, false);
}

aud_error_t aud_timer_schedule_periodic(aud_timer_t* timer, const aud_time_t* first, const aud_time_t* period)
{
    if (timer == nullptr || period == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    // A period of zero or less would fire on every pass.
    aud_time_t p = *period;
    aud_time_normalise(&p);
    if (p.sec < 0 || (p.sec == 0 && p.usec == 0))
        return AUD_ERR_INVALIDPARAMETER;
    if (timer->owner == nullptr)
        return AUD_ERR_INVALIDSTATE;
    aud_time_t expiry {};
    // Without a first time, the first firing comes one period from now.
    const aud_error_t err = first != nullptr ? expiryFrom(first, nullptr, &expiry) : expiryFrom(nullptr, &p, &expiry);
    if (err != AUD_SUCCESS)
        return err;
    timer->period = p;
    return arm(timer, expiry, false);
}

aud_error_t aud_timer_cancel(aud_timer_t* timer)
{
    // One-shot timers are refused; only aud_timer_delete ends them.
    if (timer == nullptr || !isPersistent(timer))
        return AUD_ERR_INVALIDPARAMETER;
    // A timer still linked during a timer dispatch only changes state. The dispatch's second pass,
    // or its drain of the parked list, unlinks it.
    if (timer->owner != nullptr && timer->owner->dispatching != nullptr && timer->node.list != nullptr)
    {
        // Left on its list until the dispatch ends: the walk may hold it.
        timer->state = AUD_TIMER_STOPPED;
        return AUD_SUCCESS;
    }
    aud_list_remove(&timer->node);
    timer->state = AUD_TIMER_STOPPED;
    return AUD_SUCCESS;
}

aud_error_t aud_timer_delete(aud_timer_t* timer)
{
    if (timer == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    // During a dispatch the record is only marked; it is freed when the dispatch reaches it, in
    // the second pass or in the drain of the parked list.
    if (timer->owner != nullptr && timer->owner->dispatching != nullptr && timer->node.list != nullptr)
    {
        timer->state = AUD_TIMER_FREE_PENDING;
        return AUD_SUCCESS;
    }
    freeTimer(timer);
    return AUD_SUCCESS;
}

int aud_timer_is_armed(const aud_timer_t* timer)
{
    if (timer == nullptr || !isPersistent(timer))
        return 0;
    // FIRING and REARMED count as armed, so a periodic timer reports armed while its own callback
    // is running.
    return timer->state == AUD_TIMER_ARMED || timer->state == AUD_TIMER_FIRING || timer->state == AUD_TIMER_REARMED
               ? 1
               : 0;
}

void* aud_timer_get_context(const aud_timer_t* timer)
{
    return timer != nullptr ? timer->context : nullptr;
}

const aud_time_t* aud_timer_get_expiry(const aud_timer_t* timer)
{
    // The pointer is into the timer itself and stays valid until the timer is rescheduled or
    // freed.
    if (timer == nullptr || timer->state == AUD_TIMER_STOPPED || timer->state == AUD_TIMER_FREE_PENDING)
        return nullptr;
    return &timer->expiry;
}

void aud_timer_set_name(aud_timer_t* timer, const char* owner_name, const char* label)
{
    if (timer == nullptr)
        return;
    timer->owner_name = owner_name;
    timer->label[0] = '\0';
    if (label != nullptr)
    {
        // At most the label's size minus one byte is copied, and the copy is always terminated, so
        // a long label is cut short.
        std::strncpy(timer->label, label, sizeof timer->label - 1);
        timer->label[sizeof timer->label - 1] = '\0';
    }
}

aud_timer_list_t* aud_event_loop_get_timer_list(aud_event_loop_t* loop)
{
    return loop != nullptr ? &loop->timers : nullptr;
}

void aud_timer_list_first_expiry(const aud_timer_list_t* list, aud_time_t* candidate)
{
    if (list == nullptr || candidate == nullptr)
        return;
    // Only the first ARMED timer is read; the list is sorted, so it is the earliest. The candidate
    // can only move earlier: with 5 s passed in, a timer due at 3 s gives 3 s, and one due at 8 s
    // leaves 5 s.
    for (aud_list_node_t* n = list->timers.first; n != nullptr; n = n->next)
    {
        const aud_timer_t* t = timerOf(n);
        if (t->state != AUD_TIMER_ARMED)
            continue;
        if (aud_time_compare(&t->expiry, candidate) < 0)
            *candidate = t->expiry;
        return;
    }
}

aud_error_t aud_timer_list_dispatch(aud_timer_list_t* list, const aud_time_t* now, unsigned* count)
{
    if (list == nullptr || now == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    // A dispatch started from a timer callback is refused.
    if (list->dispatching != nullptr)
        return AUD_ERR_INVALIDSTATE;
    // The parked list collects the changes made during this dispatch; arm() reaches it through
    // dispatching.
    aud_list_init(&list->parked);
    list->dispatching = &list->parked;

    // During the walk nothing leaves the timer list: callbacks only change
    // states or park timers, so the successor read first stays valid.
    unsigned fired = 0;
    for (aud_list_node_t* n = list->timers.first; n != nullptr;)
    {
        aud_list_node_t* next = n->next;
        aud_timer_t* t = timerOf(n);
        if (t->state != AUD_TIMER_ARMED)
        {
            n = next;
            continue;
        }
        // Because the list is sorted, the first armed timer that is not yet due ends the walk. A
        // timer due exactly at now still fires.
        if (aud_time_compare(&t->expiry, now) > 0)
            break;
        if (hasPeriod(t))
        {
            // FIRING makes any reschedule, cancel or delete by the callback show up as a different
            // state.
            t->state = AUD_TIMER_FIRING;
            t->callback(AUD_TIMER_REASON_EXPIRED, t);
            // A callback that re-armed, stopped or deleted its timer keeps
            // what it chose.
            if (t->state == AUD_TIMER_FIRING)
                aud_time_add(&t->expiry, now, &t->period);
        }
        else
        {
            // A fired one-shot stays its owner's record until aud_timer_delete,
            // so the owner's handle never dangles.
            t->state = AUD_TIMER_STOPPED;
            // The state is set before the call, so the callback can reschedule its one-shot.
            t->callback(AUD_TIMER_REASON_EXPIRED, t);
        }
        ++fired;
        n = next;
    }

    // Every timer that is not ARMED leaves the list. FREE_PENDING is freed, STOPPED is unlinked,
    // and FIRING or REARMED is parked for re-sorting.
    for (aud_list_node_t* n = list->timers.first; n != nullptr;)
    {
        aud_list_node_t* next = n->next;
        aud_timer_t* t = timerOf(n);
        if (t->state != AUD_TIMER_ARMED)
        {
            aud_list_remove(n);
            if (t->state == AUD_TIMER_FREE_PENDING)
                freeTimer(t);
            else if (t->state != AUD_TIMER_STOPPED)
                aud_list_push_back(&list->parked, n);
        }
        n = next;
    }

    aud_error_t result = AUD_SUCCESS;
    while (aud_list_node_t* n = aud_list_pop_front(&list->parked))
    {
        aud_timer_t* t = timerOf(n);
        // A timer parked during the walk and later cancelled is simply dropped.
        if (t->state == AUD_TIMER_STOPPED)
            continue;
        if (t->state == AUD_TIMER_FREE_PENDING)
        {
            freeTimer(t);
            continue;
        }
        // A parked timer found already ARMED is still inserted, and the dispatch reports
        // INVALIDSTATE.
        if (t->state == AUD_TIMER_ARMED)
            result = AUD_ERR_INVALIDSTATE;
        // insertSorted sets the state to ARMED, so PARKED, REARMED and FIRING timers all end up
        // armed in expiry order.
        insertSorted(list, t);
    }
    // Cleared last; from now on arm() inserts timers into the list directly.
    list->dispatching = nullptr;
    if (count != nullptr)
        *count = fired;
    return result;
}

aud_error_t aud_event_loop_watch_socket(aud_event_loop_t* loop, int fd, int set_index, aud_socket_fn callback,
                                        void* context, int mode)
{
    // A descriptor outside the fd_set would be written past its end.
    if (loop == nullptr || set_index < 0 || set_index >= AUD_WATCH_SET_COUNT || fd < 0 || fd >= FD_SETSIZE ||
        mode < AUD_WATCH_MODE_ANY || mode > AUD_WATCH_MODE_ADD)
        return AUD_ERR_INVALIDPARAMETER;
    // Each set has its own bit in parked_mask and changed_mask; set 2 uses bit 4.
    aud_watch_set* set = &loop->sets[set_index];
    const uint32_t bit = 1u << set_index;
    aud_socket_watch* w = findWatch(set, fd);

    // A watch removed during the current dispatch is revived in place instead of being added
    // twice. CHANGE fails because the watch no longer counts as present, and a null callback
    // leaves it removed.
    if (w != nullptr && w->state == AUD_WATCH_REMOVED)
    {
        if (mode == AUD_WATCH_MODE_CHANGE)
            return AUD_ERR_NOTFOUND;
        if (callback != nullptr)
        {
            w->callback = callback;
            w->context = context;
            w->state = AUD_WATCH_ADDED;
            loop->parked_mask |= bit;
            loop->changed_mask |= bit;
        }
        return AUD_SUCCESS;
    }
    if (w != nullptr)
    {
        if (mode == AUD_WATCH_MODE_ADD)
            return AUD_ERR_ALREADY;
        // A callback updates the existing watch. A null callback removes it: during a dispatch
        // only by marking, so the walk's next pointer stays valid, and otherwise by freeing it at
        // once.
        if (callback != nullptr)
        {
            w->callback = callback;
            w->context = context;
        }
        else if (loop->dispatching)
        {
            w->state = AUD_WATCH_REMOVED;
            loop->parked_mask |= bit;
        }
        else
        {
            freeWatch(w);
        }
        loop->changed_mask |= bit;
        return AUD_SUCCESS;
    }
    if (mode == AUD_WATCH_MODE_CHANGE)
        return AUD_ERR_NOTFOUND;
    // Removing a watch that does not exist succeeds and does nothing.
    if (callback == nullptr)
        return AUD_SUCCESS;
    if (loop->deleting)
        return AUD_ERR_CLOSING;
    w = static_cast<aud_socket_watch*>(std::calloc(1, sizeof(aud_socket_watch)));
    if (w == nullptr)
        return AUD_ERR_NOMEMORY;
    aud_list_node_init(&w->node, w);
    w->set = set;
    w->fd = fd;
    w->set_index = set_index;
    w->callback = callback;
    w->context = context;
    // A watch added during a dispatch starts as ADDED and is not called until
    // aud_event_loop_finish_dispatch activates it, even if its descriptor is already ready.
    w->state = loop->dispatching ? AUD_WATCH_ADDED : AUD_WATCH_ACTIVE;
    aud_list_push_back(&set->watches, &w->node);
    FD_SET(fd, &set->fds);
    // nfds stays one past the highest descriptor watched; watching fd 7 raises it to 8.
    if (set->nfds < fd + 1)
        set->nfds = fd + 1;
    if (loop->dispatching)
        loop->parked_mask |= bit;
    // changed_mask tells the caller the set must be copied again before its next wait.
    loop->changed_mask |= bit;
    return AUD_SUCCESS;
}

aud_error_t aud_event_loop_copy_set(aud_event_loop_t* loop, int set_index, int* nfds, fd_set* out)
{
    if (loop == nullptr || set_index < 0 || set_index >= AUD_WATCH_SET_COUNT || nfds == nullptr || out == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    const aud_watch_set& set = loop->sets[set_index];
    // The copy ORs into out instead of overwriting it, so the caller must zero out first and can
    // merge several sets into one; *nfds likewise only grows.
    for (int fd = 0; fd < set.nfds; ++fd)
        if (FD_ISSET(fd, &set.fds))
            FD_SET(fd, out);
    if (*nfds < set.nfds)
        *nfds = set.nfds;
    // Clearing the bit records that the caller now has an up-to-date copy of this set.
    loop->changed_mask &= ~(1u << set_index);
    return AUD_SUCCESS;
}

aud_error_t aud_event_loop_dispatch_set(aud_event_loop_t* loop, int set_index, int nfds, fd_set* ready)
{
    if (loop == nullptr || set_index < 0 || set_index >= AUD_WATCH_SET_COUNT || ready == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    // dispatching stays set until aud_event_loop_finish_dispatch, which has to follow the
    // dispatch_set calls of a pass; only it frees removed watches and activates added ones.
    loop->dispatching = 1;
    // Removed watches stay on the list until the dispatch ends, so the
    // successor read first stays valid.
    for (aud_list_node_t* n = loop->sets[set_index].watches.first; n != nullptr;)
    {
        aud_list_node_t* next = n->next;
        aud_socket_watch* w = watchOf(n);
        // Only ACTIVE watches below the caller's nfds are called. The descriptor is cleared from
        // the caller's ready set before its callback runs.
        if (w->state == AUD_WATCH_ACTIVE && w->fd < nfds && FD_ISSET(w->fd, ready))
        {
            FD_CLR(w->fd, ready);
            w->callback(AUD_SOCKET_REASON_READY, w->fd, set_index, w->context);
        }
        n = next;
    }
    return AUD_SUCCESS;
}

aud_error_t aud_event_loop_finish_dispatch(aud_event_loop_t* loop)
{
    if (loop == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    for (int i = 0; i < AUD_WATCH_SET_COUNT; ++i)
    {
        // Only sets that had a watch marked during the dispatch are walked.
        if ((loop->parked_mask & (1u << i)) == 0)
            continue;
        for (aud_list_node_t* n = loop->sets[i].watches.first; n != nullptr;)
        {
            aud_list_node_t* next = n->next;
            aud_socket_watch* w = watchOf(n);
            if (w->state == AUD_WATCH_REMOVED)
                freeWatch(w);
            else if (w->state == AUD_WATCH_ADDED)
                w->state = AUD_WATCH_ACTIVE;
            n = next;
        }
    }
    loop->parked_mask = 0;
    loop->dispatching = 0;
    return AUD_SUCCESS;
}

aud_error_t aud_event_loop_defer_call(aud_event_loop_t* loop, aud_deferred_handle_t* out_handle,
                                      aud_deferred_fn callback, void* context)
{
    if (loop == nullptr || callback == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    aud_deferred_queue& q = loop->deferred;
    // closing is set only by aud_event_loop_delete.
    if (q.closing)
        return AUD_ERR_CLOSING;
    aud_deferred_array& a = q.arrays[q.current];
    if (a.entries == nullptr)
    {
        // The first allocation uses the larger of the two capacities, so the array starts at the
        // size the other one has reached.
        const uint32_t cap = q.arrays[0].capacity > q.arrays[1].capacity ? q.arrays[0].capacity : q.arrays[1].capacity;
        a.entries = static_cast<aud_deferred_entry*>(std::calloc(cap, sizeof(aud_deferred_entry)));
        if (a.entries == nullptr)
            return AUD_ERR_NOMEMORY;
        a.capacity = cap;
    }
    if (a.count == a.capacity)
    {
        // A full array doubles: capacity 8 becomes 16, and entries 8..15 are zeroed so their
        // callbacks are null.
        const uint32_t cap = a.capacity * 2;
        auto* grown = static_cast<aud_deferred_entry*>(std::realloc(a.entries, cap * sizeof(aud_deferred_entry)));
        if (grown == nullptr)
            return AUD_ERR_NOMEMORY;
        std::memset(grown + a.capacity, 0, (cap - a.capacity) * sizeof(aud_deferred_entry));
        a.entries = grown;
        a.capacity = cap;
    }
    a.entries[a.count] = { callback, context };
    // The handle is made from the index before the count rises.
    const aud_deferred_handle_t handle = handleFor(a.count, q.current);
    a.count++;
    if (out_handle != nullptr)
        *out_handle = handle;
    return AUD_SUCCESS;
}

aud_error_t aud_event_loop_cancel_call(aud_event_loop_t* loop, aud_deferred_handle_t handle,
                                       aud_deferred_fn callback, void* context)
{
    if (loop == nullptr || handle == 0 || callback == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    const uint32_t index = handle & ~AUD_DEFERRED_HANDLE_SECOND_ARRAY;
    // A handle holding only the flag bit names no entry.
    if (index == 0)
        return AUD_ERR_INVALIDPARAMETER;
    aud_deferred_array& a = loop->deferred.arrays[(handle & AUD_DEFERRED_HANDLE_SECOND_ARRAY) != 0 ? 1 : 0];
    if (index - 1 >= a.count || a.entries == nullptr)
        return AUD_ERR_NOTFOUND;
    aud_deferred_entry& e = a.entries[index - 1];
    // The callback and context must both match, because an index is reused once its array has run
    // and filled again.
    if (e.callback != callback || e.context != context)
        return AUD_ERR_NOTFOUND;
    // The entry keeps its slot and is skipped when the array runs.
    e.callback = nullptr;
    return AUD_SUCCESS;
}

aud_deferred_queue_t* aud_event_loop_get_deferred_queue(aud_event_loop_t* loop)
{
    return loop != nullptr ? &loop->deferred : nullptr;
}

aud_error_t aud_deferred_queue_run(aud_deferred_queue_t* queue, aud_event_loop_t* loop, int reason, unsigned* count)
{
    if (queue == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    // A nested run would switch the arrays under this one.
    if (queue->running)
        return AUD_ERR_INVALIDSTATE;
    unsigned ran = 0;
    // Calls run from the current array while the other array becomes current, so new defers made
    // from a callback wait for the next run.
    const uint32_t old = queue->current;
    aud_deferred_array& a = queue->arrays[old];
    if (a.count > 0)
    {
        queue->running = 1;
        queue->current = 1 - old;
        queue->arrays[queue->current].count = 0;
        // Calls queued from here on go to the other array, so this one
        // neither grows nor moves during the walk.
        for (uint32_t i = 0; i < a.count; ++i)
        {
            const aud_deferred_entry e = a.entries[i];
            if (e.callback == nullptr)
                continue;
            // The entry is cleared before the call, so a cancel of its own handle from inside the
            // callback returns NOTFOUND.
            a.entries[i].callback = nullptr;
            // Each call receives the handle it was issued.
            e.callback(reason, loop, handleFor(i, old), e.context);
            ++ran;
        }
        // Resetting the count lets this array be reused on the next switch.
        a.count = 0;
        queue->running = 0;
    }
    if (count != nullptr)
        *count = ran;
    return AUD_SUCCESS;
}

aud_error_t aud_event_loop_run_deferred(aud_event_loop_t* loop)
{
    if (loop == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    return aud_deferred_queue_run(&loop->deferred, loop, AUD_DEFERRED_REASON_RUN, nullptr);
}

int aud_event_loop_has_deferred(const aud_event_loop_t* loop)
{
    // The count includes cancelled entries, so this can report work pending even when the run
    // would call nothing.
    return loop != nullptr && loop->deferred.arrays[loop->deferred.current].count > 0 ? 1 : 0;
}

void aud_event_loop_next_wakeup(const aud_event_loop_t* loop, aud_time_t* candidate)
{
    if (loop == nullptr || candidate == nullptr)
        return;
    aud_timer_list_first_expiry(&loop->timers, candidate);
    // Pending deferred calls set the wake-up time to zero, so the caller does not sleep.
    if (aud_event_loop_has_deferred(loop))
        *candidate = {};
}

aud_error_t aud_event_loop_run_once(aud_event_loop_t* loop, const aud_time_t* now)
{
    if (loop == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    // Runs only the timers; sockets and deferred calls are driven by their own calls. A null now
    // is refused by the dispatch.
    return aud_timer_list_dispatch(&loop->timers, now, nullptr);
}
