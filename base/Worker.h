#pragma once

#include <atomic>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarn
{

// One piece of background work on a thread of its own, with one result, so
// that the message thread never waits for it. The work is called with the
// thread's stop token, which it hands to its waits and reads inside its
// longest loop; it owns what it touches until its result is handed over.
// The work itself (and all it captured) goes before the finished flag is
// set, and the result is written before it: once finished() says so, the
// owner takes the result in one step and nothing on the thread touches it.
// Destroying the worker asks the work to stop and waits for the thread; a
// result not taken goes after the thread has ended. Work that publishes as
// it goes (by its own atomics) has the result void.
template <typename Result>
class Worker
{
public:
    template <typename Work>
        requires std::is_invocable_r_v<Result, std::decay_t<Work>&, std::stop_token>
    explicit Worker(Work&& work)
        : thread([this, w = std::forward<Work>(work)](std::stop_token stop) mutable {
              {
                  auto job = std::move(w);
                  if constexpr (std::is_void_v<Result>)
                      job(stop);
                  else
                      result.emplace(job(stop));
              }
              done.store(true, std::memory_order_release);
          })
    {
    }

    bool finished() const { return done.load(std::memory_order_acquire); }
    // Only once finished, and once.
    Result take()
        requires(! std::is_void_v<Result>)
    {
        Result taken(std::move(*result));
        result.reset();
        return taken;
    }
    // The work's waits end from now on; the thread still runs until it returns.
    void requestStop() { thread.request_stop(); }

    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

private:
    std::atomic<bool> done{false};
    std::optional<std::conditional_t<std::is_void_v<Result>, std::monostate, Result>> result;
    std::jthread thread; // last: it starts once everything it uses exists, and ends first
};

} // namespace tarn
