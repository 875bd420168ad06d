/*
 * Installs itself as the logger on construction and puts the earlier one back on destruction, so
 * nested capturers must end in reverse order. Each entry is appended under the lock, so messages
 * may come from any thread; every query, including countIf in the header, takes the same lock and
 * sees one consistent list.
 */
#include "tests/common/CapturingLogger.h"

#include "base/Log.h"

namespace tarn::test
{

// The current logger is read before the exchange below; otherwise the saved one would be this
// object itself.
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
    // Returns a copy made under the lock, so the caller can read it while other threads go on
    // logging.
    return entries;
}

bool CapturingLogger::contains(const juce::String& text) const { return count(text) > 0; }

bool CapturingLogger::containsSubstring(const juce::String& text) const { return countContaining(text) > 0; }

int CapturingLogger::count(const juce::String& text) const
{
    return countIf([&](const juce::String& e) { return e == text; });
}

int CapturingLogger::countContaining(const juce::String& text) const
{
    return countIf([&](const juce::String& e) { return e.contains(text); });
}

int CapturingLogger::countStartingWith(const juce::String& prefix) const
{
    return countIf([&](const juce::String& e) { return e.startsWith(prefix); });
}

void CapturingLogger::clear()
{
    const juce::ScopedLock sl(lock);
    entries.clear();
}

} // namespace tarn::test
