#pragma once

#include <juce_core/juce_core.h>

namespace tarn::test
{

// Collects log entries in memory and installs itself as the current logger
// for its lifetime.
class CapturingLogger final : public juce::Logger
{
public:
    CapturingLogger();
    ~CapturingLogger() override;

    void logMessage(const juce::String& message) override;

    juce::StringArray lines() const;
    bool contains(const juce::String& text) const;   // a whole entry equals text
    bool containsSubstring(const juce::String& text) const;
    int count(const juce::String& text) const;                  // entries that equal text
    int countContaining(const juce::String& text) const;
    int countStartingWith(const juce::String& prefix) const;
    void clear();

private:
    template <typename Match>
    int countIf(Match match) const
    {
        const juce::ScopedLock sl(lock);
        int n = 0;
        for (const auto& e : entries)
            n += match(e) ? 1 : 0;
        return n;
    }

    juce::Logger* previous = nullptr;
    mutable juce::CriticalSection lock;
    juce::StringArray entries;
};

} // namespace tarn::test
