#include "base/Log.h"

#include <cstdarg>
#include <cstdio>
#include <shared_mutex>
#include <vector>

namespace tarn
{

namespace
{

// Log calls hold the lock shared while they use the logger; a replacement
// takes it exclusively, so it waits for every call still in the old one.
std::shared_mutex& loggerLock()
{
    static auto* lock = new std::shared_mutex; // never destroyed: a late log call must still find it
    return *lock;
}

juce::Logger* installed = nullptr;

// The framework's current logger while one of ours is installed. It is
// never deleted, so a framework diagnostic racing a replacement cannot
// reach freed memory.
class Forwarder final : public juce::Logger
{
public:
    void logMessage(const juce::String& message) override { log(message); }
};

// The framework keeps logMessage protected; a member pointer named through a
// derived class reaches it on any logger.
struct LoggerAccess : juce::Logger
{
    static void write(juce::Logger& logger, const juce::String& text)
    {
        void (juce::Logger::*entry)(const juce::String&) = &LoggerAccess::logMessage;
        (logger.*entry)(text);
    }
};

juce::Logger& forwarder()
{
    static auto* f = new Forwarder;
    return *f;
}

} // namespace

void log(const juce::String& text)
{
    std::shared_lock lock(loggerLock());
    if (installed != nullptr)
        LoggerAccess::write(*installed, text);
}

void logLines(const juce::StringArray& lines)
{
    if (lines.isEmpty())
        return;
    std::shared_lock lock(loggerLock());
    if (installed == nullptr)
        return;
    if (auto* many = dynamic_cast<ManyLinesLogger*>(installed))
        return many->logMessages(lines);
    for (const auto& line : lines)
        LoggerAccess::write(*installed, line);
}

juce::Logger* currentLogger()
{
    std::shared_lock lock(loggerLock());
    return installed;
}

juce::Logger* exchangeLogger(juce::Logger* replacement)
{
    juce::Logger* previous = nullptr;
    {
        std::unique_lock lock(loggerLock());
        previous = installed;
        installed = replacement;
    }
    // Without a logger the framework prints its diagnostics to standard
    // error, as before one was installed.
    juce::Logger::setCurrentLogger(replacement != nullptr ? &forwarder() : nullptr);
    return previous;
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
