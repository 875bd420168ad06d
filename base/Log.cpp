#include "base/Log.h"

#include "base/Text.h"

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
    void logMessage(const juce::String& message) override { log("{}", message); }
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

LogPiece::LogPiece(const juce::String& text) : escaped(printable(text)) {}

LogPiece::LogPiece(const char* text) : escaped(text != nullptr ? printableBytes(text) : juce::String()) {}

LogPiece::LogPiece(std::string_view bytes) : escaped(printableBytes(bytes)) {}

LogPiece::LogPiece(OwnLines lines)
{
    juce::String rest = lines.text;
    for (int breakAt; (breakAt = rest.indexOfAnyOf("\r\n")) >= 0;)
    {
        escaped << printable(rest.substring(0, breakAt)) << rest.substring(breakAt, breakAt + 1);
        rest = rest.substring(breakAt + 1);
    }
    escaped << printable(rest);
}

juce::String LogLine::fill(std::string_view words, std::initializer_list<LogPiece> pieces)
{
    // One allocation for the whole line: a merge makes tens of thousands.
    size_t bytes = words.size() + 1;
    for (const auto& p : pieces)
        bytes += p.escaped.getNumBytesAsUTF8();
    juce::String out;
    out.preallocateBytes(bytes);
    auto piece = pieces.begin();
    for (;;)
    {
        // The words are a literal of this program's: UTF-8.
        const size_t hole = piece == pieces.end() ? std::string_view::npos : words.find("{}");
        if (hole == std::string_view::npos)
        {
            out.appendCharPointer(juce::CharPointer_UTF8(words.data()), juce::CharPointer_UTF8(words.data() + words.size()));
            return out;
        }
        out.appendCharPointer(juce::CharPointer_UTF8(words.data()), juce::CharPointer_UTF8(words.data() + hole));
        out += piece->escaped;
        ++piece;
        words.remove_prefix(hole + 2);
    }
}

void log(const LogLine& line)
{
    std::shared_lock lock(loggerLock());
    if (installed != nullptr)
        LoggerAccess::write(*installed, line.text());
}

void logLines(const std::vector<LogLine>& lines)
{
    if (lines.empty())
        return;
    std::shared_lock lock(loggerLock());
    if (installed == nullptr)
        return;
    if (auto* many = dynamic_cast<ManyLinesLogger*>(installed))
    {
        juce::StringArray texts;
        texts.ensureStorageAllocated(static_cast<int>(lines.size()));
        for (const auto& line : lines)
            texts.add(line.text());
        return many->logMessages(texts);
    }
    for (const auto& line : lines)
        LoggerAccess::write(*installed, line.text());
}

void LogBatch::add(LogLine line)
{
    lines.push_back(std::move(line));
    if (lines.size() >= batchLines)
        flush();
}

void LogBatch::flush()
{
    logLines(lines);
    lines.clear();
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
