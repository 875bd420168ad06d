#include "tests/common/CapturingLogger.h"

#include "base/Log.h"

namespace tarn::test
{

CapturingLogger::CapturingLogger()
    : previous(tarn::currentLogger())
{
    tarn::exchangeLogger(this);
}

CapturingLogger::~CapturingLogger() { tarn::exchangeLogger(previous); }

void CapturingLogger::logMessage(const juce::String& message)
{
    const juce::ScopedLock sl(lock);
    entries.add(message);
}

juce::StringArray CapturingLogger::lines() const
{
    const juce::ScopedLock sl(lock);
    return entries;
}

bool CapturingLogger::contains(const juce::String& text) const { return count(text) > 0; }

bool CapturingLogger::containsSubstring(const juce::String& text) const
{
    const juce::ScopedLock sl(lock);
    for (const auto& e : entries)
        if (e.contains(text))
            return true;
    return false;
}

int CapturingLogger::count(const juce::String& text) const
{
    const juce::ScopedLock sl(lock);
    int n = 0;
    for (const auto& e : entries)
        if (e == text)
            ++n;
    return n;
}

void CapturingLogger::clear()
{
    const juce::ScopedLock sl(lock);
    entries.clear();
}

} // namespace tarn::test
