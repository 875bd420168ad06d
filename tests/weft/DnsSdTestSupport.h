#pragma once

// A private env with a log and an event loop, pumped without waiting: the
// scripted DNS-SD service's sockets are readable at once, and time-outs
// pass on a manual clock.

#include "weft/aud_env.h"
#include "weft/aud_event_loop.h"
#include "weft/aud_external_loop.h"
#include "weft/aud_interface.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sys/select.h>

namespace weft_test
{

// The routing service's type as the scripted service browses it, and the
// interface index it reports its services on.
inline const char* const kArc = "_netaudio-arc._udp.";
inline const uint32_t kIf = 5;

class LoopEnv
{
public:
    LoopEnv()
    {
        EXPECT_EQ(aud_env_new(AUD_ENV_OPTION_LOG | AUD_ENV_OPTION_EVENT_LOOP, &env), AUD_SUCCESS);
        EXPECT_EQ(aud_external_loop_new(env, &adapter), AUD_SUCCESS);
    }
    ~LoopEnv()
    {
        aud_external_loop_delete(adapter);
        aud_env_delete(env);
    }
    LoopEnv(const LoopEnv&) = delete;
    LoopEnv& operator=(const LoopEnv&) = delete;

    aud_event_loop_t* loop() const { return aud_env_get_event_loop(env); }

    // One pass; waits at most waitMs for a socket; returns the ready count.
    int pass(int waitMs = 0)
    {
        aud_fdsets_t sets;
        aud_fdsets_clear(&sets);
        aud_time_t timeout {};
        EXPECT_EQ(aud_external_loop_fill_fdsets(adapter, &sets, &timeout), AUD_SUCCESS);
        timeval tv { 0, 0 };
        const int64_t loopMs = aud_time_to_ms(&timeout);
        const int64_t ms = loopMs < waitMs ? loopMs : waitMs;
        tv.tv_sec = static_cast<time_t>(ms / 1000);
        tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
        const int ready = select(sets.nfds, &sets.read, &sets.write, &sets.except, &tv);
        EXPECT_GE(ready, 0);
        EXPECT_EQ(aud_external_loop_process_fdsets(adapter, ready > 0 ? &sets : nullptr), AUD_SUCCESS);
        return ready;
    }
    // Passes until nothing is ready (at most max).
    void drain(int max = 200)
    {
        for (int i = 0; i < max; ++i)
            if (pass() == 0 && !aud_event_loop_has_deferred(loop()))
                return;
    }

    aud_env_t* env = nullptr;
    aud_external_loop_t* adapter = nullptr;
};

inline uint32_t loopbackIndex()
{
    aud_interface_t lo {};
    return aud_interface_find_loopback(&lo) == AUD_SUCCESS ? lo.index : 0;
}

} // namespace weft_test
