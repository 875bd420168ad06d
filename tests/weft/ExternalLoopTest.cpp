/*
 * Tests the adapter that lets a caller's own select loop drive an env's event loop. The fixture
 * makes a private env with a log and a loop, wraps it in an adapter, and uses a ManualClock that
 * the test moves by hand. aud_external_loop_fill_fdsets ORs the watched descriptors into the
 * caller's sets and reports how long select may wait. aud_external_loop_process_fdsets then
 * handles ready sockets, deferred calls and due timers. A file-scope trace pointer lets plain
 * callback functions record the order in which processing runs them.
 */
#include "weft/aud_env.h"
#include "weft/aud_event_loop_impl.h"
#include "weft/aud_external_loop.h"

#include "tests/weft/WeftTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{

using weft_test::ManualClock;

class WeftExternalLoop : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(aud_env_new(AUD_ENV_OPTION_LOG | AUD_ENV_OPTION_EVENT_LOOP, &env), AUD_SUCCESS);
        ASSERT_EQ(aud_external_loop_new(env, &adapter), AUD_SUCCESS);
        loop = env->event_loop;
    }
    void TearDown() override
    {
        aud_external_loop_delete(adapter);
        aud_env_delete(env);
    }

    // Asks only for the timeout, passing no sets, and converts it to milliseconds. The {-1,-1}
    // start value would show through if the field were left unwritten.
    int64_t timeoutMs()
    {
        aud_time_t t { -1, -1 };
        EXPECT_EQ(aud_external_loop_fill_fdsets(adapter, nullptr, &t), AUD_SUCCESS);
        return t.sec * 1000 + t.usec / 1000;
    }

    ManualClock clock { 50000 };
    aud_env_t* env = nullptr;
    aud_external_loop_t* adapter = nullptr;
    aud_event_loop_t* loop = nullptr;
};

void noTimer(int, aud_timer_t*) {}
void noCall(int, aud_event_loop_t*, aud_deferred_handle_t, void*) {}

TEST_F(WeftExternalLoop, TimeOut)
{
    // The wait is capped at 60000 ms and is cut to the timer's distance when a timer is closer. It
    // is zero when a deferred call is pending or a timer is overdue; a 90 s timer still gives
    // 60000.
    const struct
    {
        const char* what;
        int64_t timerInMs; // 0: none
        bool deferred;
        int64_t expectedMs;
    } rows[] = {
        { "nothing pending", 0, false, 60000 },
        { "a deferred call", 0, true, 0 },
        { "a timer in 250 ms", 250, false, 250 },
        { "a timer in 90 s", 90000, false, 60000 },
        { "an overdue timer", -5, false, 0 },
        { "a timer and a deferred call", 250, true, 0 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        aud_timer_t* t = nullptr;
        if (row.timerInMs != 0)
        {
            ASSERT_EQ(aud_timer_new(loop, noTimer, nullptr, &t), AUD_SUCCESS);
            const aud_time_t when = clock.plusMs(row.timerInMs);
            ASSERT_EQ(aud_timer_schedule(t, &when, nullptr), AUD_SUCCESS);
        }
        aud_deferred_handle_t h = 0;
        if (row.deferred)
            ASSERT_EQ(aud_event_loop_defer_call(loop, &h, noCall, nullptr), AUD_SUCCESS);
        EXPECT_EQ(timeoutMs(), row.expectedMs);
        // Each row cleans up so the next one starts empty: the deferred call is cancelled, the
        // queue is run and the timer is deleted.
        if (row.deferred)
            aud_event_loop_cancel_call(loop, h, noCall, nullptr);
        aud_event_loop_run_deferred(loop);
        if (t != nullptr)
            aud_timer_delete(t);
    }
}

TEST_F(WeftExternalLoop, FillOrsTheWatchedSets)
{
    auto cb = [](int, int, int, void*) {};
    aud_event_loop_watch_socket(loop, 5, AUD_WATCH_READ, cb, nullptr, 0);
    aud_event_loop_watch_socket(loop, 9, AUD_WATCH_WRITE, cb, nullptr, 0);
    aud_event_loop_watch_socket(loop, 7, AUD_WATCH_EXCEPT, cb, nullptr, 0);
    aud_fdsets_t sets;
    aud_fdsets_clear(&sets);
    FD_SET(2, &sets.read);
    sets.nfds = 3;
    ASSERT_EQ(aud_external_loop_fill_fdsets(adapter, &sets, nullptr), AUD_SUCCESS);
    // nfds becomes the highest descriptor plus one, 9 + 1 = 10, and the bit 2 the caller had
    // already set is kept.
    EXPECT_EQ(sets.nfds, 10);
    EXPECT_TRUE(FD_ISSET(2, &sets.read));
    EXPECT_TRUE(FD_ISSET(5, &sets.read));
    EXPECT_FALSE(FD_ISSET(9, &sets.read));
    EXPECT_TRUE(FD_ISSET(9, &sets.write));
    EXPECT_TRUE(FD_ISSET(7, &sets.except));
    // A null callback stops each watch, so the env's loop is left with no watches.
    aud_event_loop_watch_socket(loop, 5, AUD_WATCH_READ, nullptr, nullptr, 0);
    aud_event_loop_watch_socket(loop, 9, AUD_WATCH_WRITE, nullptr, nullptr, 0);
    aud_event_loop_watch_socket(loop, 7, AUD_WATCH_EXCEPT, nullptr, nullptr, 0);
}

struct Trace
{
    std::vector<std::string> steps;
    aud_event_loop_t* loop = nullptr;
    aud_external_loop_t* adapter = nullptr;
    int fd = -1;
};

// Set by the ordering test so callbacks that get no usable context can still reach its trace.
Trace* trace;

// Records the call's name, adding '?' when the reason is nonzero. d1 also queues d4 while deferred
// calls are running.
void stepCall(int reason, aud_event_loop_t*, aud_deferred_handle_t, void* ctx)
{
    const std::string name = static_cast<const char*>(ctx);
    trace->steps.push_back(name + (reason == 0 ? "" : "?"));
    if (name == "d1")
        aud_event_loop_defer_call(trace->loop, nullptr, stepCall, const_cast<char*>("d4"));
}

TEST_F(WeftExternalLoop, ProcessingRunsItsFourStepsInOrder)
{
    Trace t;
    t.loop = loop;
    trace = &t;
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);
    t.fd = pair[0];
    ASSERT_EQ(aud_event_loop_watch_socket(
                  loop, pair[0], AUD_WATCH_READ,
                  [](int, int fd, int, void*) {
                      char c;
                      EXPECT_EQ(read(fd, &c, 1), 1);
                      trace->steps.push_back("socket");
                      aud_event_loop_defer_call(trace->loop, nullptr, stepCall, const_cast<char*>("d2"));
                  },
                  nullptr, 0),
              AUD_SUCCESS);
    // d1 is queued before processing starts; the socket callback later queues d2, and the timer
    // queues d3.
    ASSERT_EQ(aud_event_loop_defer_call(loop, nullptr, stepCall, const_cast<char*>("d1")), AUD_SUCCESS);
    aud_timer_t* timer = nullptr;
    // The timer is due at the current time, so it fires in this single pass.
    const aud_time_t now = clock.now;
    ASSERT_EQ(aud_timer_start_oneshot(
                  loop,
                  [](int, aud_timer_t*) {
                      trace->steps.push_back("timer");
                      aud_event_loop_defer_call(trace->loop, nullptr, stepCall, const_cast<char*>("d3"));
                  },
                  &now, nullptr, nullptr, &timer),
              AUD_SUCCESS);
    ASSERT_EQ(write(pair[1], "x", 1), 1);

    aud_fdsets_t sets;
    aud_fdsets_clear(&sets);
    ASSERT_EQ(aud_external_loop_fill_fdsets(adapter, &sets, nullptr), AUD_SUCCESS);
    timeval zero { 0, 0 };
    // With a zero timeout, select reports just the one readable socket.
    ASSERT_EQ(select(sets.nfds, &sets.read, &sets.write, &sets.except, &zero), 1);
    ASSERT_EQ(aud_external_loop_process_fdsets(adapter, &sets), AUD_SUCCESS);
    // 1: sockets; 2: deferred calls, including the socket's; 3: timers;
    // 4: deferred calls queued in steps 2 and 3.
    EXPECT_EQ(t.steps, (std::vector<std::string> { "socket", "d1", "d2", "timer", "d4", "d3" }));
    // d4, queued during step 2, had to wait for step 4, and it ran before d3 because it was queued
    // first. Nothing is left queued afterwards.
    EXPECT_FALSE(aud_event_loop_has_deferred(loop));
    aud_event_loop_watch_socket(loop, pair[0], AUD_WATCH_READ, nullptr, nullptr, 0);
    close(pair[0]);
    close(pair[1]);
    aud_timer_delete(timer);
}

TEST_F(WeftExternalLoop, ADueTimerFiresBeforeAnyDeferredCallWasQueued)
{
    static int fired;
    fired = 0;
    aud_timer_t* t = nullptr;
    // A delay of 1000 microseconds makes the timer due 1 ms after the clock's current time.
    const aud_time_t d { 0, 1000 };
    ASSERT_EQ(aud_timer_start_oneshot(loop, [](int, aud_timer_t*) { ++fired; }, nullptr, &d, nullptr, &t),
              AUD_SUCCESS);
    // The first pass is too early. After the clock moves 1 ms, the second pass fires the timer
    // even though the deferred queue is empty.
    EXPECT_EQ(aud_external_loop_process_fdsets(adapter, nullptr), AUD_SUCCESS);
    EXPECT_EQ(fired, 0);
    clock.advanceMs(1);
    EXPECT_EQ(aud_external_loop_process_fdsets(adapter, nullptr), AUD_SUCCESS);
    EXPECT_EQ(fired, 1);
    aud_timer_delete(t);
}

TEST_F(WeftExternalLoop, ReEntryIsRefused)
{
    // Static so the captureless deferred lambda can reach the adapter and store its result.
    static aud_external_loop_t* self;
    static aud_error_t nested;
    self = adapter;
    nested = AUD_SUCCESS;
    aud_event_loop_defer_call(
        loop, nullptr,
        [](int, aud_event_loop_t*, aud_deferred_handle_t, void*) {
            nested = aud_external_loop_process_fdsets(self, nullptr);
        },
        nullptr);
    EXPECT_EQ(aud_external_loop_process_fdsets(adapter, nullptr), AUD_SUCCESS);
    // A process call made from inside a deferred call of a running process call is refused with
    // INVALIDSTATE.
    EXPECT_EQ(nested, AUD_ERR_INVALIDSTATE);
    // The guard is cleared afterwards.
    EXPECT_EQ(aud_external_loop_process_fdsets(adapter, nullptr), AUD_SUCCESS);
}

TEST(WeftExternalLoopSetup, CreationRules)
{
    // A non-null start value, so that a failed creation visibly clears the out pointer.
    aud_external_loop_t* adapter = reinterpret_cast<aud_external_loop_t*>(1);
    EXPECT_EQ(aud_external_loop_new(nullptr, &adapter), AUD_ERR_INVALIDPARAMETER);

    // The process-wide env never has an event loop.
    aud_env_t* global = nullptr;
    ASSERT_EQ(aud_env_acquire_global(&global), AUD_SUCCESS);
    EXPECT_EQ(aud_external_loop_new(global, &adapter), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(adapter, nullptr);
    EXPECT_EQ(global->event_loop, nullptr);
    aud_env_release(global);

    // A private env without a loop gets one that it owns.
    aud_env_t* env = nullptr;
    ASSERT_EQ(aud_env_new(AUD_ENV_OPTION_LOG, &env), AUD_SUCCESS);
    // A null out pointer is rejected. The successful call then creates a loop and marks the env as
    // its owner.
    EXPECT_EQ(aud_external_loop_new(env, nullptr), AUD_ERR_INVALIDPARAMETER);
    ASSERT_EQ(aud_external_loop_new(env, &adapter), AUD_SUCCESS);
    EXPECT_NE(env->event_loop, nullptr);
    EXPECT_NE(env->flags & AUD_ENV_FLAG_OWNS_EVENT_LOOP, 0u);
    aud_time_t timeout {};
    EXPECT_EQ(aud_external_loop_fill_fdsets(adapter, nullptr, &timeout), AUD_SUCCESS);
    // With nothing pending, the wait is the 60 s cap.
    EXPECT_EQ(timeout.sec, 60);
    EXPECT_EQ(timeout.usec, 0);
    EXPECT_EQ(aud_external_loop_delete(adapter), AUD_SUCCESS);
    aud_env_delete(env);

    // Deleting a null adapter reports NOTINITIALISED, while filling or processing with a null
    // adapter reports INVALIDPARAMETER.
    EXPECT_EQ(aud_external_loop_delete(nullptr), AUD_ERR_NOTINITIALISED);
    EXPECT_EQ(aud_external_loop_fill_fdsets(nullptr, nullptr, nullptr), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(aud_external_loop_process_fdsets(nullptr, nullptr), AUD_ERR_INVALIDPARAMETER);
}

} // namespace
