// A pump like the one the Weft transport runs: fill the sets, select,
// process. Loopback sockets, timers and deferred calls run through it.

#include "weft/aud_env.h"
#include "weft/aud_event_loop.h"
#include "weft/aud_external_loop.h"
#include "weft/aud_socket.h"

#include "tests/weft/WeftTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/select.h>
#include <vector>

namespace
{

using weft_test::ManualClock;

// Drives an aud_external_loop_t as an outside select loop would: ask it for descriptors and a
// time-out, wait, then hand the ready sets back.
class Pump
{
public:
    // With a manual clock, a pass that finds nothing ready lets the time-out
    // pass on that clock instead of waiting for it.
    explicit Pump(aud_external_loop_t* a, ManualClock* manual = nullptr) : adapter(a), clock(manual) {}

    // One pass; returns the number of ready descriptors.
    int pass()
    {
        aud_fdsets_t sets;
        aud_fdsets_clear(&sets);
        aud_time_t timeout {};
        // The loop fills the sets and the wait until its next timer; with nothing scheduled the
        // wait is 60 s, which the next check caps.
        EXPECT_EQ(aud_external_loop_fill_fdsets(adapter, &sets, &timeout), AUD_SUCCESS);
        EXPECT_LE(timeout.sec, 60);
        timeval tv { static_cast<time_t>(timeout.sec), static_cast<suseconds_t>(timeout.usec) };
        // With a manual clock, select only polls, so the test never sleeps in real time.
        if (clock != nullptr)
            tv = { 0, 0 };
        int ready = 0;
        if (sets.nfds > 0)
        {
            ready = select(sets.nfds, &sets.read, &sets.write, &sets.except, &tv);
            EXPECT_GE(ready, 0);
        }
        else if (clock == nullptr)
        {
            // No descriptors but a real clock: select just sleeps through the time-out.
            select(0, nullptr, nullptr, nullptr, &tv);
        }
        // Nothing ready on the manual clock: the whole time-out passes at once, which makes the
        // next timer due.
        if (ready == 0 && clock != nullptr)
            clock->advance(timeout);
        // Null sets tell the loop that no descriptor is ready; its timers and deferred calls still
        // run.
        EXPECT_EQ(aud_external_loop_process_fdsets(adapter, ready > 0 ? &sets : nullptr), AUD_SUCCESS);
        return ready;
    }

    template <typename Done>
    bool runUntil(Done done, int maxPasses)
    {
        // Stops early once done() holds; the last call reports whether it held within maxPasses.
        for (int i = 0; i < maxPasses && !done(); ++i)
            pass();
        return done();
    }

private:
    aud_external_loop_t* adapter;
    ManualClock* clock;
};

// State shared by the callbacks through their context pointers; events records the order in which
// they ran.
struct Scenario
{
    aud_event_loop_t* loop = nullptr;
    int receiver = -1;
    int sender = -1;
    // The receiver's bound address, read back after binding to port 0.
    aud_sockaddr_t target {};
    std::vector<std::string> events;
    aud_timer_t* ticker = nullptr;
    int ticks = 0;
};

// Read callback: a zero reason means the socket is readable. It records the datagram and defers a
// call, which the checks below see run after it.
void onDatagram(int reason, int fd, int, void* ctx)
{
    auto* s = static_cast<Scenario*>(ctx);
    ASSERT_EQ(reason, 0);
    char buf[64];
    size_t size = sizeof buf;
    ASSERT_EQ(aud_socket_recv(fd, buf, &size), AUD_SUCCESS);
    s->events.push_back("recv " + std::string(buf, size));
    aud_event_loop_defer_call(
        s->loop, nullptr,
        [](int, aud_event_loop_t*, aud_deferred_handle_t, void* c) {
            static_cast<Scenario*>(c)->events.push_back("deferred");
        },
        s);
}

void sendLater(int, aud_timer_t* t)
{
    auto* s = static_cast<Scenario*>(aud_timer_get_context(t));
    s->events.push_back("send");
    size_t size = 4;
    // size goes in as the 4 bytes of "ping".
    EXPECT_EQ(aud_socket_sendto(s->sender, "ping", &size, &s->target), AUD_SUCCESS);
}

void tick(int, aud_timer_t* t)
{
    auto* s = static_cast<Scenario*>(aud_timer_get_context(t));
    s->events.push_back("tick");
    // The third tick cancels its own timer, which ends the periodic run.
    if (++s->ticks == 3)
        aud_timer_cancel(t);
}

class WeftPump : public testing::Test
{
protected:
    void SetUp() override
    {
        // The event-loop option gives env an event_loop, used by both the adapter and the
        // scenario.
        ASSERT_EQ(aud_env_new(AUD_ENV_OPTION_LOG | AUD_ENV_OPTION_EVENT_LOOP, &env), AUD_SUCCESS);
        ASSERT_EQ(aud_external_loop_new(env, &adapter), AUD_SUCCESS);
        s.loop = env->event_loop;
        aud_sockaddr_t any {};
        // Port 0 lets the system pick a free port, read back into target.
        aud_sockaddr_init_text(&any, AUD_AF_INET, "127.0.0.1", 0);
        ASSERT_EQ(aud_socket_open_bound(&s.receiver, &any), AUD_SUCCESS);
        // Non-blocking, so the receive in onDatagram cannot hang.
        ASSERT_EQ(aud_socket_set_blocking(s.receiver, 0), AUD_SUCCESS);
        ASSERT_EQ(aud_socket_get_local_address(s.receiver, &s.target), AUD_SUCCESS);
        ASSERT_EQ(aud_socket_open(&s.sender, AUD_AF_INET), AUD_SUCCESS);
        ASSERT_EQ(aud_event_loop_watch_socket(s.loop, s.receiver, AUD_WATCH_READ, onDatagram, &s, AUD_WATCH_MODE_ADD),
                  AUD_SUCCESS);
    }
    void TearDown() override
    {
        // Watches go before their sockets are closed, timers before the env.
        aud_event_loop_watch_socket(s.loop, s.receiver, AUD_WATCH_READ, nullptr, nullptr, 0);
        aud_socket_close(&s.receiver);
        aud_socket_close(&s.sender);
        // Only the manual-clock test creates the ticker.
        if (s.ticker != nullptr)
            aud_timer_delete(s.ticker);
        aud_external_loop_delete(adapter);
        aud_env_delete(env);
    }

    aud_env_t* env = nullptr;
    aud_external_loop_t* adapter = nullptr;
    Scenario s;
};

TEST_F(WeftPump, TimersAndSocketsOnTheManualClock)
{
    // Starts at 10 s; the one-shot fires after 0.1 s and the ticker every second.
    ManualClock clock(10000);
    aud_timer_t* oneshot = nullptr;
    const aud_time_t delay { 0, 100000 };
    ASSERT_EQ(aud_timer_start_oneshot(s.loop, sendLater, nullptr, &delay, &s, &oneshot), AUD_SUCCESS);
    ASSERT_EQ(aud_timer_new(s.loop, tick, &s, &s.ticker), AUD_SUCCESS);
    const aud_time_t period { 1, 0 };
    ASSERT_EQ(aud_timer_schedule_periodic(s.ticker, nullptr, &period), AUD_SUCCESS);

    Pump pump(adapter, &clock);
    ASSERT_TRUE(pump.runUntil([&] { return s.ticks == 3; }, 50));
    // send at 10.1 s, then its datagram and the deferred call, then ticks at 11, 12 and 13 s.
    EXPECT_EQ(s.events,
              (std::vector<std::string> { "send", "recv ping", "deferred", "tick", "tick", "tick" }));
    // The pump never waited past the next timer: 3 s of the manual clock.
    aud_time_t now {};
    aud_time_now(&now);
    // 10000 ms at the start plus three one-second periods.
    EXPECT_EQ(aud_time_to_ms(&now), 13000);
    EXPECT_FALSE(aud_timer_is_armed(s.ticker));
    // Nothing left: a pass waits the full minute.
    pump.pass();
    aud_time_now(&now);
    // With no timer left, the pass moves the clock by the full 60 s time-out: 13000 + 60000.
    EXPECT_EQ(aud_time_to_ms(&now), 73000);
    aud_timer_delete(oneshot);
}

TEST_F(WeftPump, RealClockAndRealSelect)
{
    aud_timer_t* oneshot = nullptr;
    const aud_time_t delay { 0, 20000 };
    ASSERT_EQ(aud_timer_start_oneshot(s.loop, sendLater, nullptr, &delay, &s, &oneshot), AUD_SUCCESS);
    Pump pump(adapter);
    // Three events (send, receive and the deferred call) within 20 passes of real waiting.
    ASSERT_TRUE(pump.runUntil([&] { return s.events.size() == 3; }, 20));
    EXPECT_EQ(s.events, (std::vector<std::string> { "send", "recv ping", "deferred" }));
    aud_timer_delete(oneshot);
}

} // namespace
