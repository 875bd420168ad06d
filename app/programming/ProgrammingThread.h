#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>

class RowState;
using DeviceRow = RowState;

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

// What a programming wait gives up with when its time runs out: the
// worker's own result, not a device flag (the device's flags are
// REG_PGMSTAT_* in device/DeviceRegisters.h, bit 5 included), and only named
// in the log line of the failed step.
inline constexpr uint8_t DEVICE_TIMEOUT = 32;

// A device's programming phase (register 56), as the timer shows it.
enum : uint8_t
{
    PGMPHASE_WAITING = 0,
    PGMPHASE_DOWNLOADING = 1,
    PGMPHASE_ERASING = 2,
    PGMPHASE_ERASING2 = 3,
    PGMPHASE_PROGRAMMING = 4,
    PGMPHASE_VERIFYING = 5,
    PGMPHASE_COMPLETE = 6,
};

// One reading of a job as the timer takes it. The job publishes its final
// status and only then its finished flag, so the flag is read first: a job
// that ends between the reads is then seen running (and taken at the next
// tick), never finished with the step it showed before its end.
struct JobReading
{
    bool finished = false;
    uint8_t status = PROGRAMSTATUS_IDLE;
    uint8_t progress = 0;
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
    // The job's procedure, as the worker hands it over: it reports its
    // steps through the worker and returns the final status.
    using Procedure = std::function<uint8_t()>;

    explicit ProgrammingThread(DeviceRow& jobRow, const juce::String& threadName = "ProgrammingThread",
                               Procedure job = {})
        : juce::Thread(threadName), row(jobRow), procedure(std::move(job)) {}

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
    // The flag, then the status and the progress: the one order in which a
    // reader may take all three.
    JobReading read() const
    {
        JobReading r;
        r.finished = finished.load();
        r.status = status.load();
        r.progress = progress.load();
        return r;
    }
    // The job sent the device its abort command before it ended.
    bool hasAbortedDevice() const { return abortedDevice.load(); }

protected:
    // The procedure: reports its steps with setStatus and setProgress and
    // returns the final status (an end, or PROGRAMSTATUS_BUSY at a hand-over).
    // The one given at construction, unless a worker of its own overrides it.
    virtual uint8_t runJob() { return procedure ? procedure() : PROGRAMSTATUS_ERROR_FAILURE; }

    void setStatus(uint8_t s) { status.store(s); }
    void setProgress(uint8_t p) { progress.store(p); }
    void markDeviceAborted() { abortedDevice.store(true); }

    // Publishes the final status; nothing of the job may follow it.
    void publishEnd(uint8_t finalStatus)
    {
        status.store(finalStatus);
        finished.store(true);
    }

private:
    void run() final { publishEnd(runJob()); }

    DeviceRow& row;
    const Procedure procedure;
    std::atomic<uint8_t> status{PROGRAMSTATUS_IDLE};
    std::atomic<uint8_t> progress{0};
    std::atomic<bool> finished{false};
    std::atomic<bool> abortedDevice{false};

    JUCE_DECLARE_NON_COPYABLE(ProgrammingThread)
};
