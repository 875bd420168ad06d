/*
 * Exercises the event loop's timer list with a manual clock, firing timers by passing an explicit
 * time to aud_timer_list_dispatch instead of waiting. Each timer's context is a Probe, and the
 * shared fire callback logs the probe's name, then runs its optional action, so a callback can
 * cancel, reschedule or delete timers mid-dispatch. The tests pin down firing order, argument
 * checks, how one-shot and periodic timers re-arm, and how a callback's changes affect the running
 * walk. They also check what owners may do with timers after the loop is deleted. Fired timers
 * stay owned until aud_timer_delete.
 */
#include "weft/aud_event_loop_impl.h"

#include "tests/weft/WeftTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using weft_test::ManualClock;

class WeftTimer : public testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(aud_event_loop_new(&loop), AUD_SUCCESS); }
    void TearDown() override
    {
        if (loop != nullptr)
            aud_event_loop_delete(loop);
    }

    // Runs one dispatch of the loop's timer list as if the time were ms, checks the return code
    // and returns how many callbacks fired.
    unsigned dispatchAt(int64_t ms, aud_error_t expected = AUD_SUCCESS)
    {
        const aud_time_t now = aud_time_from_ms(ms);
        unsigned count = 0;
        EXPECT_EQ(aud_timer_list_dispatch(aud_event_loop_get_timer_list(loop), &now, &count), expected);
        return count;
    }

    aud_time_t at(int64_t ms) const { return aud_time_from_ms(ms); }

    // Delays armed without a start are measured from this clock's 1000 ms, so a 1 s delay expires
    // at 2000.
    ManualClock clock { 1000 };
    aud_event_loop_t* loop = nullptr;
};

// Context of the timers below: a log of names and what to do when firing.
struct Probe
{
    std::vector<std::string>* log;
    std::string name;
    // An optional step run after the log entry. The fields loop, other and made are scratch space
    // for these actions.
    void (*action)(Probe&, aud_timer_t*) = nullptr;
    aud_event_loop_t* loop = nullptr;
    aud_timer_t* other = nullptr;
    aud_timer_t* made = nullptr;
};

void fire(int reason, aud_timer_t* t)
{
    auto* p = static_cast<Probe*>(aud_timer_get_context(t));
    // Any log entry ending in "?" marks a call with a non-zero reason; none of the expected logs
    // below contain one.
    p->log->push_back(p->name + (reason == 0 ? "" : "?"));
    if (p->action != nullptr)
        p->action(*p, t);
}

TEST_F(WeftTimer, EqualExpiriesFireInTheOrderArmed)
{
    std::vector<std::string> log;
    // Rows: name, expiry in ms. Equal expiries keep arming order.
    const struct
    {
        const char* name;
        int64_t ms;
    } rows[] = { { "a", 2000 }, { "b", 1500 }, { "c", 2000 }, { "d", 2000 }, { "e", 1500 }, { "f", 2500 } };
    std::vector<Probe> probes;
    // The reserve keeps push_back from moving the probes, since each timer already holds a pointer
    // to an earlier element.
    probes.reserve(6);
    std::vector<aud_timer_t*> timers;
    for (const auto& row : rows)
    {
        probes.push_back({ &log, row.name });
        const aud_time_t when = at(row.ms);
        aud_timer_t* t = nullptr;
        ASSERT_EQ(aud_timer_start_oneshot(loop, fire, &when, nullptr, &probes.back(), &t), AUD_SUCCESS);
        timers.push_back(t);
    }
    EXPECT_EQ(dispatchAt(1499), 0u);
    // At 1499 nothing is due. At 2000 the two 1500 ms timers fire first (b, e), then the three
    // 2000 ms ones in arming order (a, c, d); f at 2500 waits for the 3000 dispatch.
    EXPECT_EQ(dispatchAt(2000), 5u);
    EXPECT_EQ(log, (std::vector<std::string> { "b", "e", "a", "c", "d" }));
    EXPECT_EQ(dispatchAt(3000), 1u);
    EXPECT_EQ(log.back(), "f");
    // Fired one-shots are not freed by the dispatch, so every handle is still deleted here.
    for (aud_timer_t* t : timers)
        EXPECT_EQ(aud_timer_delete(t), AUD_SUCCESS);
}

TEST_F(WeftTimer, ArmingNeedsATimeOrADelay)
{
    aud_timer_t* t = nullptr;
    const aud_time_t d { 1, 0 };
    // Each call lacks one required argument: both the time and the delay, the loop, the callback
    // or the out pointer.
    EXPECT_EQ(aud_timer_start_oneshot(loop, fire, nullptr, nullptr, nullptr, &t), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(aud_timer_start_oneshot(nullptr, fire, nullptr, &d, nullptr, &t), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(aud_timer_start_oneshot(loop, nullptr, nullptr, &d, nullptr, &t), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(aud_timer_start_oneshot(loop, fire, nullptr, &d, nullptr, nullptr), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(aud_timer_new(loop, nullptr, nullptr, &t), AUD_ERR_INVALIDPARAMETER);
    ASSERT_EQ(aud_timer_new(loop, fire, nullptr, &t), AUD_SUCCESS);
    EXPECT_EQ(aud_timer_schedule(t, nullptr, nullptr), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(aud_timer_schedule(nullptr, nullptr, &d), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(aud_timer_schedule_periodic(t, nullptr, nullptr), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(aud_timer_cancel(nullptr), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(aud_timer_delete(nullptr), AUD_ERR_INVALIDPARAMETER);

    // Start plus delay, with the start normalised; now plus delay.
    const aud_time_t start { 2, 1500000 };
    // The start {2, 1500000} normalises to 3.5 s, and adding the 1 s delay gives 4500 ms. Without
    // a start the delay counts from the clock's 1000 ms, giving 2000.
    ASSERT_EQ(aud_timer_schedule(t, &start, &d), AUD_SUCCESS);
    ASSERT_NE(aud_timer_get_expiry(t), nullptr);
    EXPECT_EQ(aud_time_to_ms(aud_timer_get_expiry(t)), 4500);
    ASSERT_EQ(aud_timer_schedule(t, nullptr, &d), AUD_SUCCESS);
    EXPECT_EQ(aud_time_to_ms(aud_timer_get_expiry(t)), 2000);
    aud_timer_delete(t);
}

TEST_F(WeftTimer, PeriodMustBeAboveZero)
{
    aud_timer_t* t = nullptr;
    ASSERT_EQ(aud_timer_new(loop, fire, nullptr, &t), AUD_SUCCESS);
    const struct
    {
        aud_time_t period;
        aud_error_t result;
    } rows[] = {
        { { 0, 0 }, AUD_ERR_INVALIDPARAMETER },
        { { 0, -5 }, AUD_ERR_INVALIDPARAMETER },
        { { -1, 0 }, AUD_ERR_INVALIDPARAMETER },
        { { -1, 999999 }, AUD_ERR_INVALIDPARAMETER },
        { { 0, 1 }, AUD_SUCCESS },
        { { 1, -5 }, AUD_SUCCESS },
        { { 0, 2500000 }, AUD_SUCCESS },
    };
    // A period is judged after normalising: {1, -5} is 0.999995 s and accepted, while {-1, 999999}
    // is -0.000001 s and refused. The stored period is the normalised value, so {0, 2500000} is
    // kept as 2.5 s.
    for (const auto& row : rows)
    {
        EXPECT_EQ(aud_timer_schedule_periodic(t, nullptr, &row.period), row.result)
            << row.period.sec << "/" << row.period.usec;
        if (row.result != AUD_SUCCESS)
            continue;
        aud_time_t period = row.period;
        aud_time_normalise(&period);
        EXPECT_EQ(t->period.sec, period.sec);
        EXPECT_EQ(t->period.usec, period.usec);
    }
    aud_timer_delete(t);
}

TEST_F(WeftTimer, OneShotArmedInACallbackWaitsForTheNextDispatch)
{
    std::vector<std::string> log;
    Probe second { &log, "second" };
    Probe first { &log, "first" };
    first.loop = loop;
    // other is reused to carry the second Probe, cast to aud_timer_t* here and cast back inside
    // the action.
    first.other = reinterpret_cast<aud_timer_t*>(&second);
    // The action is a capture-less lambda so it converts to the function pointer in Probe, and a
    // static is how it hands the new timer back to the test.
    static aud_timer_t* made;
    made = nullptr;
    first.action = [](Probe& p, aud_timer_t*) {
        const aud_time_t zero {};
        // Due at once.
        EXPECT_EQ(aud_timer_start_oneshot(p.loop, fire, nullptr, &zero, reinterpret_cast<Probe*>(p.other), &made),
                  AUD_SUCCESS);
        // A timer armed during a dispatch is parked. Although its delay is zero, it does not fire
        // in the walk that created it, only in the next dispatch at the same time.
        EXPECT_EQ(made->state, AUD_TIMER_PARKED);
    };
    const aud_time_t when = at(1000);
    aud_timer_t* t = nullptr;
    ASSERT_EQ(aud_timer_start_oneshot(loop, fire, &when, nullptr, &first, &t), AUD_SUCCESS);
    EXPECT_EQ(dispatchAt(1000), 1u);
    EXPECT_EQ(log, (std::vector<std::string> { "first" }));
    EXPECT_EQ(dispatchAt(1000), 1u);
    EXPECT_EQ(log, (std::vector<std::string> { "first", "second" }));
    // Both fired and stay their owner's until deleted.
    EXPECT_EQ(loop->timers.owned.count, 2u);
    EXPECT_EQ(aud_timer_delete(t), AUD_SUCCESS);
    EXPECT_EQ(aud_timer_delete(made), AUD_SUCCESS);
    EXPECT_EQ(loop->timers.owned.count, 0u);
}

TEST_F(WeftTimer, PeriodicReArmsFromTheDispatchTime)
{
    std::vector<std::string> log;
    Probe p { &log, "tick" };
    aud_timer_t* t = nullptr;
    ASSERT_EQ(aud_timer_new(loop, fire, &p, &t), AUD_SUCCESS);
    EXPECT_FALSE(aud_timer_is_armed(t));
    EXPECT_EQ(aud_timer_get_expiry(t), nullptr);
    const aud_time_t period { 1, 0 };
    ASSERT_EQ(aud_timer_schedule_periodic(t, nullptr, &period), AUD_SUCCESS);
    EXPECT_TRUE(aud_timer_is_armed(t));
    // With no start, the first expiry is now plus the period: 1000 + 1000 ms.
    EXPECT_EQ(aud_time_to_ms(aud_timer_get_expiry(t)), 2000);
    // 300 ms late: the next expiry is 1 s after this dispatch.
    EXPECT_EQ(dispatchAt(2300), 1u);
    EXPECT_EQ(aud_time_to_ms(aud_timer_get_expiry(t)), 3300);
    EXPECT_TRUE(aud_timer_is_armed(t));
    EXPECT_EQ(dispatchAt(3299), 0u);
    EXPECT_EQ(dispatchAt(3300), 1u);
    EXPECT_EQ(log.size(), 2u);

    // An explicit first expiry replaces the now-relative one.
    const aud_time_t first = at(10000);
    ASSERT_EQ(aud_timer_schedule_periodic(t, &first, &period), AUD_SUCCESS);
    EXPECT_EQ(aud_time_to_ms(aud_timer_get_expiry(t)), 10000);
    aud_timer_delete(t);
}

TEST_F(WeftTimer, WhatAPeriodicCallbackDoesToItsTimerIsKept)
{
    const struct
    {
        const char* what;
        void (*action)(Probe&, aud_timer_t*);
        bool armed;
        int64_t expiryMs;
    } rows[] = {
        { "reschedules itself once in 5 s",
          [](Probe&, aud_timer_t* t) {
              const aud_time_t d { 5, 0 };
              aud_timer_schedule(t, nullptr, &d);
          },
          true, 7000 },
        { "changes its own period",
          [](Probe&, aud_timer_t* t) {
              const aud_time_t p { 3, 0 };
              aud_timer_schedule_periodic(t, nullptr, &p);
          },
          true, 5000 },
        { "cancels itself", [](Probe&, aud_timer_t* t) { aud_timer_cancel(t); }, false, 0 },
    };
    for (const auto& row : rows)
    {
        // Each row arms a 1 s periodic timer at 1000 ms, dispatches at 2000 and checks that the
        // callback's change wins over the automatic re-arm. A 5 s delay gives 7000, a new 3 s
        // period gives 5000, and a self-cancel leaves the timer stopped.
        SCOPED_TRACE(row.what);
        std::vector<std::string> log;
        Probe p { &log, "p", row.action };
        aud_timer_t* t = nullptr;
        ASSERT_EQ(aud_timer_new(loop, fire, &p, &t), AUD_SUCCESS);
        const aud_time_t period { 1, 0 };
        ASSERT_EQ(aud_timer_schedule_periodic(t, nullptr, &period), AUD_SUCCESS);
        // The clock reads 2000 while the callback runs.
        clock.advanceMs(1000);
        EXPECT_EQ(dispatchAt(2000), 1u);
        EXPECT_EQ(aud_timer_is_armed(t) != 0, row.armed);
        if (row.armed)
        {
            ASSERT_NE(aud_timer_get_expiry(t), nullptr);
            EXPECT_EQ(aud_time_to_ms(aud_timer_get_expiry(t)), row.expiryMs);
            // Not due again at once.
            EXPECT_EQ(dispatchAt(2000), 0u);
        }
        else
        {
            EXPECT_EQ(aud_timer_get_expiry(t), nullptr);
            EXPECT_EQ(dispatchAt(100000), 0u);
        }
        aud_timer_delete(t);
        // The clock is wound back so the next row again starts from 1000 ms.
        clock.advanceMs(-1000);
    }
}

TEST_F(WeftTimer, CallbacksDeletingAndStoppingTimers)
{
    std::vector<std::string> log;
    Probe a { &log, "a" }, b { &log, "b" }, c { &log, "c" }, d { &log, "d" };
    aud_timer_t *ta = nullptr, *tb = nullptr, *tc = nullptr, *td = nullptr;
    ASSERT_EQ(aud_timer_new(loop, fire, &a, &ta), AUD_SUCCESS);
    ASSERT_EQ(aud_timer_new(loop, fire, &b, &tb), AUD_SUCCESS);
    ASSERT_EQ(aud_timer_new(loop, fire, &c, &tc), AUD_SUCCESS);
    const aud_time_t t1 = at(1000), t2 = at(1001), t3 = at(1002);
    aud_timer_schedule(ta, &t1, nullptr);
    aud_timer_schedule(tb, &t2, nullptr);
    aud_timer_schedule(tc, &t3, nullptr);
    // d is due at the same time as c but was armed later, so it fires after c.
    ASSERT_EQ(aud_timer_start_oneshot(loop, fire, &t3, nullptr, &d, &td), AUD_SUCCESS);
    // a deletes itself and b (its successor, already read by the walk);
    // c, armed without a period, is stopped once it fired; d (a one-shot)
    // deletes itself.
    a.other = tb;
    a.action = [](Probe& p, aud_timer_t* self) {
        aud_timer_delete(p.other);
        aud_timer_delete(self);
        // Deletion inside a callback only marks the record pending instead of freeing it while the
        // walk still holds it, which is why self can still be read here.
        EXPECT_EQ(self->state, AUD_TIMER_FREE_PENDING);
    };
    d.action = [](Probe&, aud_timer_t* self) { aud_timer_delete(self); };
    // Three callbacks run, a, c and d. b was deleted before its turn even though the walk had
    // already read it as a's successor.
    EXPECT_EQ(dispatchAt(5000), 3u);
    EXPECT_EQ(log, (std::vector<std::string> { "a", "c", "d" }));
    // Only c is left, stopped.
    EXPECT_EQ(loop->timers.owned.count, 1u);
    // The owner still holds c, while the armed list is empty.
    EXPECT_EQ(loop->timers.timers.count, 0u);
    EXPECT_FALSE(aud_timer_is_armed(tc));
    aud_timer_delete(tc);
    EXPECT_EQ(loop->timers.owned.count, 0u);
}

TEST_F(WeftTimer, CancellingALaterDueTimerInACallbackStopsIt)
{
    std::vector<std::string> log;
    Probe a { &log, "a" }, b { &log, "b" };
    aud_timer_t *ta = nullptr, *tb = nullptr;
    ASSERT_EQ(aud_timer_new(loop, fire, &a, &ta), AUD_SUCCESS);
    ASSERT_EQ(aud_timer_new(loop, fire, &b, &tb), AUD_SUCCESS);
    const aud_time_t t1 = at(1000), t2 = at(1001);
    aud_timer_schedule(ta, &t1, nullptr);
    aud_timer_schedule(tb, &t2, nullptr);
    a.other = tb;
    // Cancelling b from a's callback, before b's turn in the same walk, keeps b from firing.
    a.action = [](Probe& p, aud_timer_t*) { aud_timer_cancel(p.other); };
    EXPECT_EQ(dispatchAt(2000), 1u);
    EXPECT_EQ(log, (std::vector<std::string> { "a" }));
    EXPECT_FALSE(aud_timer_is_armed(tb));
    // Both can be armed again.
    aud_timer_schedule(tb, &t2, nullptr);
    EXPECT_EQ(dispatchAt(2000), 1u);
    aud_timer_delete(ta);
    aud_timer_delete(tb);
}

TEST_F(WeftTimer, OneShotRules)
{
    std::vector<std::string> log;
    Probe p { &log, "once" };
    aud_timer_t* t = nullptr;
    const aud_time_t d { 0, 100000 };
    ASSERT_EQ(aud_timer_start_oneshot(loop, fire, nullptr, &d, &p, &t), AUD_SUCCESS);
    // A one-shot is never "armed" in the persistent sense and cannot be stopped.
    EXPECT_FALSE(aud_timer_is_armed(t));
    EXPECT_EQ(aud_timer_cancel(t), AUD_ERR_INVALIDPARAMETER);
    // The 100 ms delay counts from the clock's 1000 ms, giving 1100.
    EXPECT_EQ(aud_time_to_ms(aud_timer_get_expiry(t)), 1100);
    aud_timer_set_name(t, "owner", "a label longer than fifteen");
    // The label keeps only its first 15 characters, "a label longer " with the trailing space.
    EXPECT_STREQ(t->label, "a label longer ");
    EXPECT_STREQ(t->owner_name, "owner");
    EXPECT_EQ(dispatchAt(1100), 1u);
    // Fired: it stays the caller's record, stopped, so the handle is still
    // good; a later dispatch does not fire it again, and deleting it is the
    // one free (ASan catches a second).
    EXPECT_EQ(loop->timers.owned.count, 1u);
    EXPECT_EQ(t->state, AUD_TIMER_STOPPED);
    EXPECT_EQ(aud_timer_get_expiry(t), nullptr);
    EXPECT_EQ(dispatchAt(9000), 0u);
    EXPECT_EQ(aud_timer_delete(t), AUD_SUCCESS);
    EXPECT_EQ(loop->timers.owned.count, 0u);

    // A one-shot deleted before it fires never fires.
    ASSERT_EQ(aud_timer_start_oneshot(loop, fire, nullptr, &d, &p, &t), AUD_SUCCESS);
    EXPECT_EQ(aud_timer_delete(t), AUD_SUCCESS);
    EXPECT_EQ(dispatchAt(5000), 0u);
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(loop->timers.owned.count, 0u);
}

TEST_F(WeftTimer, FirstExpiryAndNestedDispatch)
{
    aud_time_t candidate = at(9000);
    // With no timer armed the candidate is left as given; with a timer due at 3000 it is lowered
    // to 3000.
    aud_timer_list_first_expiry(aud_event_loop_get_timer_list(loop), &candidate);
    EXPECT_EQ(aud_time_to_ms(&candidate), 9000);

    std::vector<std::string> log;
    Probe p { &log, "nested" };
    p.loop = loop;
    p.action = [](Probe& self, aud_timer_t*) {
        const aud_time_t now = aud_time_from_ms(5000);
        // Running the loop from inside one of its own callbacks is refused with
        // AUD_ERR_INVALIDSTATE, so the outer run_once fires the timer only once.
        EXPECT_EQ(aud_event_loop_run_once(self.loop, &now), AUD_ERR_INVALIDSTATE);
    };
    aud_timer_t* t = nullptr;
    const aud_time_t when = at(3000);
    ASSERT_EQ(aud_timer_start_oneshot(loop, fire, &when, nullptr, &p, &t), AUD_SUCCESS);
    aud_timer_list_first_expiry(aud_event_loop_get_timer_list(loop), &candidate);
    EXPECT_EQ(aud_time_to_ms(&candidate), 3000);
    const aud_time_t now = at(3000);
    EXPECT_EQ(aud_event_loop_run_once(loop, &now), AUD_SUCCESS);
    EXPECT_EQ(log.size(), 1u);
    aud_timer_delete(t);
}

TEST(WeftTimerLoopDelete, ArmedPersistentTimerOutlivesTheLoop)
{
    // Uses its own loop rather than the fixture, since the loop is deleted mid-test and TearDown
    // would otherwise delete it again.
    ManualClock clock(1000);
    aud_event_loop_t* loop = nullptr;
    ASSERT_EQ(aud_event_loop_new(&loop), AUD_SUCCESS);
    aud_timer_t* persistent = nullptr;
    aud_timer_t* stopped = nullptr;
    aud_timer_t* oneshot = nullptr;
    ASSERT_EQ(aud_timer_new(loop, fire, nullptr, &persistent), AUD_SUCCESS);
    ASSERT_EQ(aud_timer_new(loop, fire, nullptr, &stopped), AUD_SUCCESS);
    const aud_time_t period { 1, 0 };
    ASSERT_EQ(aud_timer_schedule_periodic(persistent, nullptr, &period), AUD_SUCCESS);
    // A pending one-shot is detached like the others: still its owner's.
    ASSERT_EQ(aud_timer_start_oneshot(loop, fire, nullptr, &period, nullptr, &oneshot), AUD_SUCCESS);

    ASSERT_EQ(aud_event_loop_delete(loop), AUD_SUCCESS);
    // The owners still hold their timers; touching them reads no freed loop.
    EXPECT_FALSE(aud_timer_is_armed(persistent));
    EXPECT_EQ(aud_timer_get_expiry(persistent), nullptr);
    EXPECT_EQ(aud_timer_schedule_periodic(persistent, nullptr, &period), AUD_ERR_INVALIDSTATE);
    EXPECT_EQ(aud_timer_cancel(persistent), AUD_SUCCESS);
    EXPECT_EQ(aud_timer_delete(persistent), AUD_SUCCESS);
    EXPECT_EQ(aud_timer_delete(stopped), AUD_SUCCESS);
    EXPECT_EQ(aud_timer_get_expiry(oneshot), nullptr);
    EXPECT_EQ(aud_timer_delete(oneshot), AUD_SUCCESS);
    EXPECT_EQ(aud_event_loop_delete(nullptr), AUD_ERR_INVALIDPARAMETER);
}

} // namespace
