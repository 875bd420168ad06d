#pragma once

#include <juce_core/juce_core.h>

namespace tarn
{

// Writes one entry to the process-wide logger (the application's file
// logger, or a test's capturing logger). Safe from any thread; does nothing
// when no logger is installed.
void log(const juce::String& text);

// printf-style convenience for the many formatted log lines.
juce::String format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

} // namespace tarn
