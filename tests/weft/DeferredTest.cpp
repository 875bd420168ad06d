/*
 * Tests the event loop's deferred-call queue through one recording callback: each queued Tagged
 * context routes its call into a Recorder, which logs reason, handle and tag and may run a per-tag
 * action from inside the call. The tests cover handle numbering and array growth, calls queued
 * during a run waiting in the second array for the next run, cancellation matched on handle,
 * function and context, refusal of nested runs, and dropping of queued calls when the loop is
 * deleted. Each test gets a fresh loop from the fixture.
 */
#include "weft/aud_event_loop_impl.h"

#include "tests/weft/WeftTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

struct Call
{
    // AUD_DEFERRED_REASON_RUN for a normal run, AUD_DEFERRED_REASON_DROPPED when the loop is
    // deleted with the call still queued.
    int reason;
    aud_deferred_handle_t handle;
    int tag;
};

struct Recorder
{
    std::vector<Call> calls;
    aud_event_loop_t* loop = nullptr;
    // What a callback with a given tag does.
    void (*action)(Recorder&, int tag) = nullptr;
};

struct Tagged
{
    // Context given to defer_call; it must outlive the queued call, because the callback
    // dereferences it even when the call is dropped.
    Recorder* rec;
    int tag;
};

// Checks the loop, records the call, then runs the action, so an action already sees its own call
// in calls.
void deferred(int reason, aud_event_loop_t* loop, aud_deferred_handle_t handle, void* ctx)
{
    auto* t = static_cast<Tagged*>(ctx);
    EXPECT_EQ(loop, t->rec->loop);
    t->rec->calls.push_back({ reason, handle, t->tag });
    if (t->rec->action != nullptr)
        t->rec->action(*t->rec, t->tag);
}

class WeftDeferred : public testing::Test
{
protected:
    void SetUp() override
    {
        // ASSERT in SetUp stops the test before its body if the loop cannot be created.
        ASSERT_EQ(aud_event_loop_new(&loop), AUD_SUCCESS);
        rec.loop = loop;
    }
    void TearDown() override
    {
        // A test that deletes the loop itself sets it to nullptr to avoid a second delete.
        if (loop != nullptr)
            aud_event_loop_delete(loop);
    }

    aud_event_loop_t* loop = nullptr;
    Recorder rec;
};

TEST_F(WeftDeferred, AFreshQueueRunsEmpty)
{
    EXPECT_EQ(aud_event_loop_run_deferred(loop), AUD_SUCCESS);
    // Starts at 99 so the check proves the run wrote zero.
    unsigned count = 99;
    EXPECT_EQ(aud_deferred_queue_run(aud_event_loop_get_deferred_queue(loop), loop, 0, &count), AUD_SUCCESS);
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(aud_event_loop_has_deferred(loop));
    EXPECT_EQ(aud_event_loop_run_deferred(nullptr), AUD_ERR_INVALIDPARAMETER);
}

TEST_F(WeftDeferred, SeventeenCallsGrowTheArrayAndRunInOrder)
{
    std::vector<Tagged> tags;
    for (int i = 0; i < 17; ++i)
        tags.push_back({ &rec, i });
    for (int i = 0; i < 17; ++i)
    {
        aud_deferred_handle_t h = 0;
        ASSERT_EQ(aud_event_loop_defer_call(loop, &h, deferred, &tags[i]), AUD_SUCCESS);
        // Handles in the first array count from 1 in queue order, so 0 never names a call.
        EXPECT_EQ(h, static_cast<aud_deferred_handle_t>(i + 1));
    }
    // Reads the loop's internals: 17 entries leave the first array with capacity 32.
    EXPECT_EQ(loop->deferred.arrays[0].capacity, 32u);
    EXPECT_TRUE(aud_event_loop_has_deferred(loop));
    unsigned count = 0;
    ASSERT_EQ(aud_deferred_queue_run(&loop->deferred, loop, 0, &count), AUD_SUCCESS);
    EXPECT_EQ(count, 17u);
    ASSERT_EQ(rec.calls.size(), 17u);
    for (int i = 0; i < 17; ++i)
    {
        EXPECT_EQ(rec.calls[i].tag, i);
        EXPECT_EQ(rec.calls[i].handle, static_cast<aud_deferred_handle_t>(i + 1));
        EXPECT_EQ(rec.calls[i].reason, AUD_DEFERRED_REASON_RUN);
    }
    // The next array starts as large as the larger one.
    aud_deferred_handle_t h = 0;
    ASSERT_EQ(aud_event_loop_defer_call(loop, &h, deferred, &tags[0]), AUD_SUCCESS);
    // After a run, new calls go to the second array, whose handles carry
    // AUD_DEFERRED_HANDLE_SECOND_ARRAY and restart at 1.
    EXPECT_EQ(h, 1u | AUD_DEFERRED_HANDLE_SECOND_ARRAY);
    EXPECT_EQ(loop->deferred.arrays[1].capacity, 32u);
    EXPECT_EQ(aud_event_loop_defer_call(loop, nullptr, nullptr, nullptr), AUD_ERR_INVALIDPARAMETER);
    // Its context lives in this test only.
    EXPECT_EQ(aud_event_loop_cancel_call(loop, h, deferred, &tags[0]), AUD_SUCCESS);
}

TEST_F(WeftDeferred, CallsQueuedByARunningCallWaitForTheNextRun)
{
    Tagged first { &rec, 1 }, second { &rec, 2 };
    // Static because the action is a captureless lambda converted to a function pointer, so it
    // reaches the second context only through a static.
    static Tagged* queued;
    queued = &second;
    rec.action = [](Recorder& r, int tag) {
        if (tag == 1)
            EXPECT_EQ(aud_event_loop_defer_call(r.loop, nullptr, deferred, queued), AUD_SUCCESS);
    };
    // A null handle pointer is accepted when the caller needs no handle.
    ASSERT_EQ(aud_event_loop_defer_call(loop, nullptr, deferred, &first), AUD_SUCCESS);
    ASSERT_EQ(aud_event_loop_run_deferred(loop), AUD_SUCCESS);
    ASSERT_EQ(rec.calls.size(), 1u);
    // The call queued by the running callback is held for the next run rather than run in this
    // one.
    EXPECT_TRUE(aud_event_loop_has_deferred(loop));
    ASSERT_EQ(aud_event_loop_run_deferred(loop), AUD_SUCCESS);
    ASSERT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(rec.calls[1].tag, 2);
    EXPECT_EQ(rec.calls[1].handle, 1u | AUD_DEFERRED_HANDLE_SECOND_ARRAY);
}

TEST_F(WeftDeferred, Cancelling)
{
    Tagged a { &rec, 1 }, b { &rec, 2 }, other { &rec, 9 };
    aud_deferred_handle_t ha = 0, hb = 0;
    ASSERT_EQ(aud_event_loop_defer_call(loop, &ha, deferred, &a), AUD_SUCCESS);
    ASSERT_EQ(aud_event_loop_defer_call(loop, &hb, deferred, &b), AUD_SUCCESS);
    // Handle 0, a null function and the second-array bit with index 0 are invalid; a right handle
    // with another context, an unused index, the same index in the wrong array and an
    // already-cancelled handle are not found.
    const struct
    {
        aud_deferred_handle_t handle;
        aud_deferred_fn fn;
        void* ctx;
        aud_error_t result;
    } rows[] = {
        { 0, deferred, &a, AUD_ERR_INVALIDPARAMETER },
        { ha, nullptr, &a, AUD_ERR_INVALIDPARAMETER },
        { AUD_DEFERRED_HANDLE_SECOND_ARRAY, deferred, &a, AUD_ERR_INVALIDPARAMETER },
        // The right handle with another context.
        { ha, deferred, &other, AUD_ERR_NOTFOUND },
        { 3, deferred, &a, AUD_ERR_NOTFOUND },
        { ha | AUD_DEFERRED_HANDLE_SECOND_ARRAY, deferred, &a, AUD_ERR_NOTFOUND },
        { hb, deferred, &b, AUD_SUCCESS },
        // Already cancelled.
        { hb, deferred, &b, AUD_ERR_NOTFOUND },
    };
    for (const auto& row : rows)
        EXPECT_EQ(aud_event_loop_cancel_call(loop, row.handle, row.fn, row.ctx), row.result) << row.handle;
    // Only a's call survives the table, so the run logs one call.
    ASSERT_EQ(aud_event_loop_run_deferred(loop), AUD_SUCCESS);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].tag, 1);
}

TEST_F(WeftDeferred, ANestedRunIsRefused)
{
    Tagged a { &rec, 1 }, b { &rec, 2 };
    // While tag 1 runs, a second run of the same loop is refused with AUD_ERR_INVALIDSTATE, and
    // the outer run still reaches tag 2.
    rec.action = [](Recorder& r, int tag) {
        if (tag == 1)
            EXPECT_EQ(aud_event_loop_run_deferred(r.loop), AUD_ERR_INVALIDSTATE);
    };
    aud_event_loop_defer_call(loop, nullptr, deferred, &a);
    aud_event_loop_defer_call(loop, nullptr, deferred, &b);
    ASSERT_EQ(aud_event_loop_run_deferred(loop), AUD_SUCCESS);
    ASSERT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(rec.calls[1].tag, 2);
}

TEST_F(WeftDeferred, DeletingTheLoopDropsQueuedCallsOnce)
{
    Tagged a { &rec, 1 }, b { &rec, 2 }, c { &rec, 3 };
    // Static for the same reason as queued: the captureless action cannot capture c.
    static Tagged* late;
    late = &c;
    // Runs inside each dropped call, checking that deferring, timers and socket watches all fail
    // with AUD_ERR_CLOSING during deletion.
    rec.action = [](Recorder& r, int) {
        // Nothing new can be queued on a loop being deleted.
        aud_deferred_handle_t h = 0;
        EXPECT_EQ(aud_event_loop_defer_call(r.loop, &h, deferred, late), AUD_ERR_CLOSING);
        aud_timer_t* t = nullptr;
        const aud_time_t d { 1, 0 };
        EXPECT_EQ(aud_timer_start_oneshot(r.loop, [](int, aud_timer_t*) {}, nullptr, &d, nullptr, &t),
                  AUD_ERR_CLOSING);
        EXPECT_EQ(aud_timer_new(r.loop, [](int, aud_timer_t*) {}, nullptr, &t), AUD_ERR_CLOSING);
        EXPECT_EQ(aud_event_loop_watch_socket(r.loop, 3, 0, [](int, int, int, void*) {}, nullptr, 0), AUD_ERR_CLOSING);
    };
    aud_deferred_handle_t ha = 0, hb = 0;
    aud_event_loop_defer_call(loop, &ha, deferred, &a);
    aud_event_loop_defer_call(loop, &hb, deferred, &b);
    // Deleting calls each queued callback once with AUD_DEFERRED_REASON_DROPPED, in queue order.
    ASSERT_EQ(aud_event_loop_delete(loop), AUD_SUCCESS);
    // Keeps TearDown from deleting the loop a second time.
    loop = nullptr;
    ASSERT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(rec.calls[0].reason, AUD_DEFERRED_REASON_DROPPED);
    EXPECT_EQ(rec.calls[0].handle, ha);
    EXPECT_EQ(rec.calls[1].reason, AUD_DEFERRED_REASON_DROPPED);
    EXPECT_EQ(rec.calls[1].handle, hb);
}

} // namespace
