#pragma once

#include "base/Service.h"

#include <atomic>
#include <cstdint>

namespace tarn
{

// Every wait and time-out of the application and its devices reads this
// clock, so tests can replace it with a manual one and run deterministically.
class Clock
{
public:
    virtual ~Clock() = default;
    // Milliseconds on a monotonic counter; wraps like a 32-bit counter.
    virtual uint32_t nowMs() = 0;
    // Lets the given time pass (a real sleep, or an advance of a manual clock).
    virtual void sleepMs(uint32_t ms) = 0;
};

// The framework's monotonic millisecond counter.
class SystemClock final : public Clock
{
public:
    uint32_t nowMs() override;
    void sleepMs(uint32_t ms) override;
};

// A clock that moves only when told to. Each reading can advance it by a
// fixed step, so that a loop spinning on the clock ends without real time
// passing; sleeping advances it by the time slept.
class ManualClock final : public Clock
{
public:
    explicit ManualClock(uint32_t start = 1000, uint32_t stepPerReading = 0)
        : now(start), step(stepPerReading) {}

    uint32_t nowMs() override { return now.fetch_add(step.load()); }
    void sleepMs(uint32_t ms) override { now.fetch_add(ms); }

    void advance(uint32_t ms) { now.fetch_add(ms); }
    void set(uint32_t ms) { now.store(ms); }
    void setStepPerReading(uint32_t ms) { step.store(ms); }
    uint32_t peek() const { return now.load(); }

private:
    std::atomic<uint32_t> now;
    std::atomic<uint32_t> step;
};

// The process-wide clock; the system clock unless a test installed another.
ServiceSlot<Clock>& clockSlot();
Clock& clock();
// Installs a clock (nullptr restores the system clock). The caller keeps ownership.
void setClock(Clock* replacement);

inline uint32_t nowMs() { return clock().nowMs(); }
inline void sleepMs(uint32_t ms) { clock().sleepMs(ms); }

// Installs a clock for the life of a scope, then restores the previous one.
class ScopedClock : public ScopedService<Clock>
{
public:
    explicit ScopedClock(Clock& c) : ScopedService<Clock>(clockSlot(), c) {}
};

} // namespace tarn
