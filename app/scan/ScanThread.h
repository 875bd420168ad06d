#pragma once

#include "app/scan/ScanResult.h"

#include <atomic>
#include <optional>
#include <thread>

namespace tarn::app
{

// One device scan on a thread of its own. What it builds (the driver
// connection, the transports, the devices, the rows' identities) is its
// own until the owner takes the result, after finished() has said so: the
// transports keep their rule of one thread at a time. The finished flag is
// set last, after the result; readers read the flag first.
class ScanThread
{
public:
    explicit ScanThread(ScanInputs inputs);
    // Asks the scan to stop at its next wait and waits for its thread; a
    // result not taken is destroyed here, in the session's order.
    ~ScanThread();

    bool finished() const { return done.load(std::memory_order_acquire); }
    // Only once finished.
    ScanResult take();
    // The scan's waits end at once from now on (quit during a scan).
    void requestStop() { stop.store(true, std::memory_order_release); }

    ScanThread(const ScanThread&) = delete;
    ScanThread& operator=(const ScanThread&) = delete;

private:
    void run();

    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    ScanInputs inputs;
    std::optional<ScanResult> result;
    std::thread thread; // last: it starts once everything it uses exists
};

} // namespace tarn::app
