#pragma once

// A clock that hands every reading and sleep to another one (the system
// clock, or a manual one the test moves) and counts them, so that a test
// waits for what a thread does with the clock rather than for a stretch of
// real time: a sleep counted means a thread is inside one of its waits, and
// readings counted after the time moved mean a loop that reads the clock
// has looked at the new time.

#include "base/Clock.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tarn::test
{

class WatchedClock final : public tarn::Clock
{
public:
    explicit WatchedClock(tarn::Clock& passedTo) : inner(passedTo) {}

    // Counted before the inner clock is read: a reading counted after the
    // test moved the time returns the new time.
    uint32_t nowMs() override
    {
        count(readingCount);
        return inner.nowMs();
    }
    // Counted as the sleep begins.
    void sleepMs(uint32_t ms) override
    {
        count(sleepCount);
        inner.sleepMs(ms);
    }

    int readings() const
    {
        const std::lock_guard<std::mutex> hold(lock);
        return readingCount;
    }
    int sleeps() const
    {
        const std::lock_guard<std::mutex> hold(lock);
        return sleepCount;
    }

    // True once that many sleeps have been counted in all; false when the
    // bound, in real time, passed first.
    bool waitForSleeps(int atLeast, int boundMs = 20000)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::milliseconds(boundMs), [&] { return sleepCount >= atLeast; });
    }

private:
    void count(int& counter)
    {
        {
            const std::lock_guard<std::mutex> hold(lock);
            ++counter;
        }
        changed.notify_all();
    }

    tarn::Clock& inner;
    mutable std::mutex lock;
    std::condition_variable changed;
    int readingCount = 0;
    int sleepCount = 0;
};

} // namespace tarn::test
