#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

class DeviceRowComponent;
using DeviceRow = DeviceRowComponent;

// The worker's status, read by the timer to show and end the job.
enum : uint8_t
{
    PROGRAMSTATUS_IDLE = 0,
    PROGRAMSTATUS_ERASING = 1,
    PROGRAMSTATUS_DOWNLOADING = 2,
    PROGRAMSTATUS_BUSY = 3, // the device goes on with the update on its own
    PROGRAMSTATUS_VERIFYING = 4,
    PROGRAMSTATUS_COMPLETE = 5,
    PROGRAMSTATUS_ERROR_RESTART = 6,
    PROGRAMSTATUS_ERROR_TIMEOUT = 7,
    PROGRAMSTATUS_ERROR_FAILURE = 8,
};

// The worker of one programming job. While one exists the application
// neither quits nor rescans, because the job uses the row, the device and
// its transport.
//
// The status and progress are shared with the timer on the message thread.
// The job publishes its final status as its very last step and only then
// marks itself finished, so the timer, which acts on an end (or on the
// hand-over to a device that finishes on its own) only once hasFinished()
// is true, never touches the device or deletes the worker while the job
// still uses them.
class ProgrammingThread : public juce::Thread
{
public:
    explicit ProgrammingThread(DeviceRow& jobRow, const juce::String& threadName = "ProgrammingThread")
        : juce::Thread(threadName), row(jobRow) {}

    // Waits for the job to end: a thread is never cut off in the middle of
    // a device write. A procedure whose job uses members of its own waits
    // in its own destructor too, before those members go.
    ~ProgrammingThread() override
    {
        signalThreadShouldExit();
        waitForThreadToExit(-1);
    }

    DeviceRow& getRow() const { return row; }

    uint8_t getStatus() const { return status.load(); }
    uint8_t getProgress() const { return progress.load(); } // 0-100
    // The job has published its final status and does nothing more.
    bool hasFinished() const { return finished.load(); }

protected:
    // The procedure: reports its steps with setStatus and setProgress and
    // returns the final status (an end, or PROGRAMSTATUS_BUSY at a hand-over).
    virtual uint8_t runJob() = 0;

    void setStatus(uint8_t s) { status.store(s); }
    void setProgress(uint8_t p) { progress.store(p); }

    // Publishes the final status; nothing of the job may follow it.
    void publishEnd(uint8_t finalStatus)
    {
        status.store(finalStatus);
        finished.store(true);
    }

private:
    void run() final { publishEnd(runJob()); }

    DeviceRow& row;
    std::atomic<uint8_t> status{PROGRAMSTATUS_IDLE};
    std::atomic<uint8_t> progress{0};
    std::atomic<bool> finished{false};

    JUCE_DECLARE_NON_COPYABLE(ProgrammingThread)
};
