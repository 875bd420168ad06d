/*
 * Backs the clock with the framework's millisecond counter and sleep, serving it through a
 * process-wide slot until a replacement is installed.
 */
#include "base/Clock.h"

#include <juce_core/juce_core.h>

namespace tarn
{

uint32_t SystemClock::nowMs() { return juce::Time::getMillisecondCounter(); }

void SystemClock::sleepMs(uint32_t ms) { juce::Thread::sleep(static_cast<int>(ms)); }

namespace
{
Clock& systemClock()
{
    // Built on first use by the slot's fallback.
    static SystemClock c;
    return c;
}
ServiceSlot<Clock> slot{systemClock};
} // namespace

ServiceSlot<Clock>& clockSlot() { return slot; }

Clock& clock() { return slot.get(); }

void setClock(Clock* replacement) { slot.exchange(replacement); }

} // namespace tarn
