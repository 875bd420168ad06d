#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

namespace tarn::app
{

// One read of the library (a folder's listing, a catalogue file) on a
// thread of its own, so that the window never waits for a disk. The job
// owns only what it reads and returns one value; the finished flag is set
// after the value, and the owner reads the flag first, then takes the value
// in one step. The job is handed its go-on question (false once a stop is
// asked for) and asks it inside its loop.
template <typename Result>
class LibraryWorker
{
public:
    using GoOn = std::function<bool()>;
    using Job = std::function<Result(const GoOn& goOn)>;

    explicit LibraryWorker(Job j) : job(std::move(j)), thread([this] { run(); }) {}
    // Asks the job to stop and waits for its thread; a value not taken goes with it.
    ~LibraryWorker()
    {
        stop.store(true, std::memory_order_release);
        if (thread.joinable())
            thread.join();
    }

    bool finished() const { return done.load(std::memory_order_acquire); }
    // Only once finished.
    Result take()
    {
        thread.join();
        return std::move(*result);
    }

    LibraryWorker(const LibraryWorker&) = delete;
    LibraryWorker& operator=(const LibraryWorker&) = delete;

private:
    void run()
    {
        result.emplace(job([this] { return ! stop.load(std::memory_order_acquire); }));
        done.store(true, std::memory_order_release);
    }

    Job job;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::optional<Result> result;
    std::thread thread; // last: it starts once everything it uses exists
};

} // namespace tarn::app
