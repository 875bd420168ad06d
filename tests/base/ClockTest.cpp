/*
 * Checks that a ManualClock installed through ScopedClock takes over nowMs and sleepMs for the
 * scope. On it, sleeping advances the count instead of waiting, a fixed step per reading lets a
 * busy-wait end, and differences stay right across the 32-bit wrap. The second group checks
 * ServiceSlot with ScopedService: nested scopes stack, and each one's end brings back the service
 * installed before it. With nothing installed, get falls back to the slot's default.
 */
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
        // On the manual clock sleepMs only advances the count, so the next reading is 5000 + 250
        // with no real wait.
        tarn::sleepMs(250);
        EXPECT_EQ(tarn::nowMs(), 5250u);
    }
    // Back on the system clock: sleeping really waits.
    const uint32_t before = tarn::nowMs();
    tarn::sleepMs(20);
    // Only a lower bound is checked, because a loaded machine may sleep well past 20 ms.
    EXPECT_GE(tarn::nowMs() - before, 15u);
}

TEST(Clock, StepPerReadingEndsASpinningWait)
{
    tarn::ManualClock manual(0, 7);
    tarn::ScopedClock scope(manual);
    const uint32_t start = tarn::nowMs();
    int spins = 0;
    // Start reads 0, and each later reading adds 7; the 71 readings 7, 14, … 497 are below 501 and
    // the 72nd, 504, ends the loop.
    while (tarn::nowMs() - start < 501)
        ++spins;
    EXPECT_EQ(spins, 71); // readings at 7, 14, ... 497 stay inside the wait
}

TEST(Clock, CountsWrapLikeTheFrameworkCounter)
{
    tarn::ManualClock manual(0xFFFFFFF0u);
    tarn::ScopedClock scope(manual);
    const uint32_t start = tarn::nowMs();
    // The count wraps past zero to 0x10, and unsigned subtraction 0x10 - 0xFFFFFFF0 still yields
    // 0x20.
    manual.advance(0x20);
    EXPECT_EQ(tarn::nowMs() - start, 0x20u);
}

} // namespace

namespace
{

struct Greeter
{
    virtual ~Greeter() = default;
    virtual int id() const = 0;
};

struct NumberedGreeter final : Greeter
{
    explicit NumberedGreeter(int n) : number(n) {}
    int id() const override { return number; }
    int number;
};

Greeter& defaultGreeter()
{
    // A function-local static is built on first use and outlives every test that falls back to it.
    static NumberedGreeter g(0);
    return g;
}

// While installed() is null, get() returns defaultGreeter's object, whose id is 0.
tarn::ServiceSlot<Greeter> greeterSlot{defaultGreeter};

TEST(ServiceSlot, NestedScopesRestoreThePreviousService)
{
    NumberedGreeter one(1), two(2), three(3);
    EXPECT_EQ(greeterSlot.get().id(), 0);
    EXPECT_EQ(greeterSlot.installed(), nullptr);
    {
        tarn::ScopedService<Greeter> outer(greeterSlot, one);
        EXPECT_EQ(greeterSlot.get().id(), 1);
        EXPECT_EQ(greeterSlot.installed(), &one);
        {
            tarn::ScopedService<Greeter> middle(greeterSlot, two);
            EXPECT_EQ(greeterSlot.installed(), &two);
            {
                tarn::ScopedService<Greeter> inner(greeterSlot, three);
                EXPECT_EQ(greeterSlot.get().id(), 3);
                EXPECT_EQ(greeterSlot.installed(), &three);
            }
            EXPECT_EQ(greeterSlot.get().id(), 2);
            EXPECT_EQ(greeterSlot.installed(), &two);
        }
        EXPECT_EQ(greeterSlot.get().id(), 1);
        EXPECT_EQ(greeterSlot.installed(), &one);
    }
    EXPECT_EQ(greeterSlot.get().id(), 0);
    EXPECT_EQ(greeterSlot.installed(), nullptr);

    // exchange hands back what it replaced.
    EXPECT_EQ(greeterSlot.exchange(&one), nullptr);
    // exchange bypasses scopes; putting nullptr back leaves the slot empty for later tests.
    EXPECT_EQ(greeterSlot.exchange(nullptr), &one);
}

TEST(ServiceSlot, NestedClockScopesRestoreThePreviousClock)
{
    tarn::ManualClock outer(5000), inner(9000);
    {
        tarn::ScopedClock a(outer);
        EXPECT_EQ(tarn::nowMs(), 5000u);
        {
            tarn::ScopedClock b(inner);
            EXPECT_EQ(tarn::nowMs(), 9000u);
        }
        // Not the system clock: the outer scope's clock is back.
        EXPECT_EQ(&tarn::clock(), &outer);
        EXPECT_EQ(tarn::nowMs(), 5000u);
    }
    // With both scopes closed nothing is installed, so nowMs is back on the system clock.
    EXPECT_EQ(tarn::clockSlot().installed(), nullptr);
}

} // namespace
