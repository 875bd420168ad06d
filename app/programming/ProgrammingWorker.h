#pragma once

#include "app/programming/ProgrammingJob.h"
#include "app/programming/ProgrammingThread.h"

#include <atomic>
#include <cstdint>

// The worker of one row's job: it takes what the procedure needs from the
// row when the job starts and runs the procedure that suits the row. It
// starts in its constructor; its destructor waits for the job to end.
class RowProgrammingThread final : public ProgrammingThread
{
public:
    explicit RowProgrammingThread(DeviceRow& row);
    // On the message thread after the job ended: a serial number the Rook
    // job wrote goes into the row.
    ~RowProgrammingThread() override;

    // The job the row gives; the pointers borrow from the row and from this worker.
    ProgrammingJob jobFromRow();

private:
    // The route's procedure on the job the row gives.
    uint8_t programRow();

    // The procedure's view of this worker.
    class Reporter final : public JobReporter
    {
    public:
        explicit Reporter(RowProgrammingThread& w) : worker(w) {}
        void setStatus(uint8_t s) override { worker.setStatus(s); }
        void setProgress(uint8_t p) override { worker.setProgress(p); }
        bool shouldExit() const override { return worker.threadShouldExit(); }
        void deviceAborted() override { worker.markDeviceAborted(); }

    private:
        RowProgrammingThread& worker;
    };

    Reporter reporter{*this};
    std::atomic<uint32_t> serialNumber;
};
