#pragma once

#include <juce_core/juce_core.h>

namespace tarn
{

// Writes one entry to the process-wide logger (the application's file
// logger, or a test's capturing logger). Safe from any thread, also while
// another thread replaces the logger; does nothing when none is installed.
void log(const juce::String& text);

// Writes each line as an entry of its own, in order and with nothing of
// another thread between them; a logger that can writes them all at once
// (a merge of many offers must not hold the window for a write per line).
void logLines(const juce::StringArray& lines);

// A logger that writes many entries in one go.
class ManyLinesLogger
{
public:
    virtual ~ManyLinesLogger() = default;
    virtual void logMessages(const juce::StringArray& messages) = 0;
};

// The process-wide logger (nullptr: none).
juce::Logger* currentLogger();

// Installs a logger (nullptr: none) and returns the one it replaces. When it
// returns, no log call still uses the previous logger, so the caller may
// delete it. The framework's own diagnostics are forwarded to it too.
juce::Logger* exchangeLogger(juce::Logger* replacement);

// printf-style convenience for the many formatted log lines.
juce::String format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

} // namespace tarn
