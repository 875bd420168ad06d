#pragma once

#include "app/routes/ProgrammingJob.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>

// The worker of one programming job: it owns the job's value (its firmware
// among it) and nothing of the window. While one exists the application
// neither quits nor rescans, because the job uses the device and its
// transport.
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
    // steps through the reporter and returns the final status.
    using Procedure = std::function<uint8_t(const ProgrammingJob&, JobReporter&)>;

    explicit ProgrammingThread(ProgrammingJob jobValue = {}, const juce::String& threadName = "ProgrammingThread",
                               Procedure steps = {})
        : juce::Thread(threadName), value(std::move(jobValue)), procedure(std::move(steps)),
          cardState(value.cardState), serialNumber(value.serialNumber)
    {
    }

    // Waits for the job to end: a thread is never cut off in the middle of
    // a device write. A procedure whose job uses members of its own waits
    // in its own destructor too, before those members go.
    ~ProgrammingThread() override
    {
        signalThreadShouldExit();
        waitForThreadToExit(-1);
    }

    // The job's value; it does not change while the job runs.
    const ProgrammingJob& job() const { return value; }
    // The timer's memory of this job (message thread only).
    JobMemory& memory() { return remembered; }

    // The job has published its final status and does nothing more.
    bool hasFinished() const { return finished.load(); }
    // The flag, then the rest: the one order in which a reader may take them.
    JobReading read() const
    {
        JobReading r;
        r.finished = finished.load();
        r.status = status.load();
        r.progress = progress.load();
        r.cardState = cardState.load();
        r.cardProgress = cardProgress.load();
        if (serialWritten.load())
            r.serialNumberWritten = serialNumber.load();
        r.abortedDevice = abortedDevice.load();
        return r;
    }

protected:
    // The procedure: reports its steps with setStatus and setProgress and
    // returns the final status (an end, or PROGRAMSTATUS_BUSY at a hand-over).
    // The one given at construction, unless a worker of its own overrides it.
    virtual uint8_t runJob() { return procedure ? procedure(value, reporter) : PROGRAMSTATUS_ERROR_FAILURE; }

    void setStatus(uint8_t s) { status.store(s); }
    void setProgress(uint8_t p) { progress.store(p); }
    void setCardState(uint8_t state, uint8_t p)
    {
        cardState.store(state);
        cardProgress.store(p);
    }
    void setSerialNumberWritten(uint32_t serial)
    {
        serialNumber.store(serial);
        serialWritten.store(true);
    }
    void markDeviceAborted() { abortedDevice.store(true); }

    // Publishes the final status; nothing of the job may follow it.
    void publishEnd(uint8_t finalStatus)
    {
        status.store(finalStatus);
        finished.store(true);
    }

private:
    void run() final { publishEnd(runJob()); }

    // The procedure's view of this worker.
    class Reporter final : public JobReporter
    {
    public:
        explicit Reporter(ProgrammingThread& w) : worker(w) {}
        void setStatus(uint8_t s) override { worker.setStatus(s); }
        void setProgress(uint8_t p) override { worker.setProgress(p); }
        bool shouldExit() const override { return worker.threadShouldExit(); }
        void deviceAborted() override { worker.markDeviceAborted(); }
        void setCardState(uint8_t state, uint8_t p) override { worker.setCardState(state, p); }
        void serialNumberWritten(uint32_t serial) override { worker.setSerialNumberWritten(serial); }

    private:
        ProgrammingThread& worker;
    };

    const ProgrammingJob value;
    const Procedure procedure;
    Reporter reporter{*this};
    JobMemory remembered;
    std::atomic<uint8_t> status{PROGRAMSTATUS_IDLE};
    std::atomic<uint8_t> progress{0};
    std::atomic<uint8_t> cardState;
    std::atomic<uint8_t> cardProgress{0};
    std::atomic<uint32_t> serialNumber;
    std::atomic<bool> serialWritten{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> abortedDevice{false};

    JUCE_DECLARE_NON_COPYABLE(ProgrammingThread)
};
