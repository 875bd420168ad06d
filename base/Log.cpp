#include "base/Log.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace tarn
{

void log(const juce::String& text)
{
    // Without a logger the framework would print to standard error instead.
    if (juce::Logger::getCurrentLogger() != nullptr)
        juce::Logger::writeToLog(text);
}

juce::String format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (needed < 0)
    {
        va_end(args);
        return {};
    }
    std::vector<char> buffer(static_cast<size_t>(needed) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), fmt, args);
    va_end(args);
    return juce::String::fromUTF8(buffer.data(), needed);
}

} // namespace tarn
