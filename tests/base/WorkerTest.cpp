// The one shape of background work: a thread, its stop, its finished flag
// and one result handed over in one step.
#include "base/Worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stop_token>
#include <thread>

namespace
{

using namespace std::chrono_literals;

// Waits (on the real clock, a bounded time) until the worker says it has finished.
template <typename R>
bool waitUntilFinished(const tarn::Worker<R>& worker)
{
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (! worker.finished() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    return worker.finished();
}

// The work runs off the calling thread; its result, move-only here, is
// taken whole once the flag says so.
TEST(Worker, TheResultIsTakenOnceFinished)
{
    const std::thread::id caller = std::this_thread::get_id();
    tarn::Worker<std::unique_ptr<std::thread::id>> worker(
        [](std::stop_token) { return std::make_unique<std::thread::id>(std::this_thread::get_id()); });
    ASSERT_TRUE(waitUntilFinished(worker));
    const std::unique_ptr<std::thread::id> ran = worker.take();
    ASSERT_NE(ran, nullptr);
    EXPECT_NE(*ran, caller);
}

// The worker's end asks the work to stop and waits for it: work that would
// run for ever sees the stop through its token, and has returned by the
// time the worker is gone.
TEST(Worker, ItsEndStopsTheWorkAndWaitsForIt)
{
    std::atomic<bool> started{false};
    std::atomic<bool> returned{false};
    {
        tarn::Worker<int> worker([&](std::stop_token stop) {
            started = true;
            while (! stop.stop_requested())
                std::this_thread::sleep_for(1ms);
            returned = true;
            return 1;
        });
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (! started && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(started);
        EXPECT_FALSE(worker.finished());
    }
    EXPECT_TRUE(returned);
}

// Once finished, nothing on the thread still touches what the work held:
// what it captured is gone before the flag is set, even when its going
// takes a while.
TEST(Worker, WhatTheWorkHeldIsGoneOnceFinished)
{
    struct SlowToGo
    {
        explicit SlowToGo(std::atomic<bool>& g) : gone(g) {}
        ~SlowToGo()
        {
            std::this_thread::sleep_for(50ms);
            gone.store(true);
        }
        std::atomic<bool>& gone;
    };
    std::atomic<bool> gone{false};
    auto held = std::make_shared<SlowToGo>(gone);
    tarn::Worker<int> worker([held = std::move(held)](std::stop_token) { return 7; });
    ASSERT_TRUE(waitUntilFinished(worker));
    EXPECT_TRUE(gone);
    EXPECT_EQ(worker.take(), 7);
}

// Work that publishes as it goes has no result: its flag still says when
// all it published is there.
TEST(Worker, WorkWithoutAResultSaysWhenItHasEnded)
{
    std::atomic<int> published{0};
    tarn::Worker<void> worker([&](std::stop_token stop) {
        for (int i = 0; i < 100 && ! stop.stop_requested(); ++i)
            published.store(i + 1, std::memory_order_release);
    });
    ASSERT_TRUE(waitUntilFinished(worker));
    EXPECT_EQ(published.load(std::memory_order_acquire), 100);
}

// A result never taken goes with the worker, after its thread has ended.
TEST(Worker, AResultNotTakenGoesWithTheWorker)
{
    auto probe = std::make_shared<int>(0);
    std::weak_ptr<int> seen = probe;
    {
        tarn::Worker<std::shared_ptr<int>> worker([p = std::move(probe)](std::stop_token) { return p; });
        ASSERT_TRUE(waitUntilFinished(worker));
        EXPECT_FALSE(seen.expired());
    }
    EXPECT_TRUE(seen.expired());
}

} // namespace
