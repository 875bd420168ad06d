#include "base/Clock.h"

#include <gtest/gtest.h>

namespace
{

TEST(Clock, ManualClockReplacesTheSystemClockForItsScope)
{
    tarn::ManualClock manual(5000);
    {
        tarn::ScopedClock scope(manual);
        EXPECT_EQ(tarn::nowMs(), 5000u);
        tarn::sleepMs(250);
        EXPECT_EQ(tarn::nowMs(), 5250u);
    }
    // Back on the system clock: sleeping really waits.
    const uint32_t before = tarn::nowMs();
    tarn::sleepMs(20);
    EXPECT_GE(tarn::nowMs() - before, 15u);
}

TEST(Clock, StepPerReadingEndsASpinningWait)
{
    tarn::ManualClock manual(0, 7);
    tarn::ScopedClock scope(manual);
    const uint32_t start = tarn::nowMs();
    int spins = 0;
    while (tarn::nowMs() - start < 501)
        ++spins;
    EXPECT_EQ(spins, 71); // readings at 7, 14, ... 497 stay inside the wait
}

TEST(Clock, CountsWrapLikeTheFrameworkCounter)
{
    tarn::ManualClock manual(0xFFFFFFF0u);
    tarn::ScopedClock scope(manual);
    const uint32_t start = tarn::nowMs();
    manual.advance(0x20);
    EXPECT_EQ(tarn::nowMs() - start, 0x20u);
}

} // namespace
