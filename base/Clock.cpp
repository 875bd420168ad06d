#include "base/Clock.h"

#include <juce_core/juce_core.h>

namespace tarn
{

uint32_t SystemClock::nowMs() { return juce::Time::getMillisecondCounter(); }

void SystemClock::sleepMs(uint32_t ms) { juce::Thread::sleep(static_cast<int>(ms)); }

namespace
{
SystemClock systemClock;
std::atomic<Clock*> current{nullptr};
} // namespace

Clock& clock()
{
    Clock* c = current.load();
    return c != nullptr ? *c : systemClock;
}

void setClock(Clock* replacement) { current.store(replacement); }

} // namespace tarn
