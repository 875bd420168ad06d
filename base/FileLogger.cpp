#include "base/FileLogger.h"

#include "base/Clock.h"
#include "base/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace tarn
{

namespace
{

bool writeAll(int fd, const char* data, size_t length)
{
    while (length > 0)
    {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Opens the log name itself, never what a link there points to; O_NONBLOCK
// keeps a pipe planted there from holding the start-up.
int openNoFollow(const std::string& path, int flags)
{
    return ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
}

// Keeps everything from the first line break at or after (size - limit);
// leaves the file alone when a NUL or the end comes first; replaces it
// through a temporary file in the same folder (five attempts, 100 ms apart).
void trimLog(const std::string& path, int64_t limit)
{
    const int in = openNoFollow(path, O_RDONLY);
    if (in < 0)
        return;
    struct stat st {};
    if (::fstat(in, &st) != 0 || ! S_ISREG(st.st_mode) || st.st_size <= limit)
    {
        ::close(in);
        return;
    }

    off_t from = -1;
    std::vector<char> block(4096);
    for (off_t at = st.st_size - limit; from < 0;)
    {
        const ssize_t n = ::pread(in, block.data(), block.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i)
        {
            if (block[static_cast<size_t>(i)] == '\0')
            {
                ::close(in);
                return;
            }
            if (block[static_cast<size_t>(i)] == '\r' || block[static_cast<size_t>(i)] == '\n')
            {
                from = at + i;
                break;
            }
        }
        at += n;
    }
    if (from < 0)
    {
        ::close(in);
        return;
    }

    const std::string temporary = path + "_temp" + juce::String::toHexString(juce::Random::getSystemRandom().nextInt64()).toStdString();
    const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    bool copied = out >= 0;
    for (off_t at = from; copied;)
    {
        const ssize_t n = ::pread(in, block.data(), block.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            copied = false;
        if (n <= 0)
            break;
        copied = writeAll(out, block.data(), static_cast<size_t>(n));
        at += n;
    }
    ::close(in);
    if (out >= 0)
        copied = ::close(out) == 0 && copied;
    for (int attempt = 0; copied && attempt < 5; ++attempt)
    {
        if (::rename(temporary.c_str(), path.c_str()) == 0)
            break;
        tarn::sleepMs(100);
    }
    ::unlink(temporary.c_str());
}

} // namespace

FileLogger::FileLogger(const juce::File& f, const juce::String& welcomeText, juce::int64 maxInitialFileSize,
                       juce::int64 maxRunFileSize)
    : file(f), path(f.getFullPathName().toStdString()), keptSize(maxInitialFileSize), maxRunSize(maxRunFileSize)
{

    // A log name that is not a regular file (a link, a pipe) is never read:
    // it is replaced by a fresh log. A folder there leaves the run without one.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && ! S_ISREG(st.st_mode) && ! S_ISDIR(st.st_mode))
        ::unlink(path.c_str());

    if (maxInitialFileSize > 0)
        trimLog(path, maxInitialFileSize);

    file.getParentDirectory().createDirectory(); // with its missing folders
    open();
    logMessage(headerText(welcomeText, juce::Time::getCurrentTime()));
}

// Kept open for the run: one write per entry, each reaching the file at
// once. Not inherited by a started program.
void FileLogger::open()
{
    descriptor = openNoFollow(path, O_WRONLY | O_APPEND | O_CREAT);
    struct stat st {};
    if (descriptor >= 0 && (::fstat(descriptor, &st) != 0 || ! S_ISREG(st.st_mode)))
    {
        ::close(descriptor);
        descriptor = -1;
    }
    size = descriptor >= 0 ? static_cast<juce::int64>(st.st_size) : 0;
    // A log that could not be trimmed (a NUL in it) is tried again only
    // after as much again.
    nextTrimAt = size > keptSize ? size + maxRunSize : maxRunSize;
}

// Under the lock.
void FileLogger::write(const char* data, size_t length)
{
    if (descriptor < 0)
        return;
    writeAll(descriptor, data, length);
    size += static_cast<juce::int64>(length);
    // A run that logs without end (a device or a server that keeps causing
    // lines) keeps the log's newest part, as a start does.
    if (maxRunSize <= 0 || keptSize <= 0 || size <= nextTrimAt)
        return;
    ::close(descriptor);
    trimLog(path, keptSize);
    open();
}

FileLogger::~FileLogger()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

void FileLogger::logMessage(const juce::String& message)
{
    const juce::String entry = timeText(juce::Time::getCurrentTime()) + " " + message + "\r\n";
    const juce::ScopedLock sl(lock);
    write(entry.toRawUTF8(), entry.getNumBytesAsUTF8());
}

void FileLogger::logMessages(const juce::StringArray& messages)
{
    const std::string time = (timeText(juce::Time::getCurrentTime()) + " ").toStdString();
    constexpr size_t writeSize = 256 << 10;
    size_t bytes = 0;
    for (const auto& message : messages)
        bytes += time.size() + message.getNumBytesAsUTF8() + 2;
    std::string block;
    block.reserve(std::min(bytes, writeSize + 4096));
    const juce::ScopedLock sl(lock);
    for (const auto& message : messages)
    {
        block += time;
        block.append(message.toRawUTF8(), message.getNumBytesAsUTF8());
        block += "\r\n";
        if (block.size() >= writeSize)
        {
            write(block.data(), block.size());
            block.clear();
        }
    }
    if (! block.empty())
        write(block.data(), block.size());
}

juce::String FileLogger::timeText(const juce::Time& t) { return t.toString(true, true, true, false); }

juce::String FileLogger::headerText(const juce::String& welcomeText, const juce::Time& t)
{
    return "\r\n" + juce::String::repeatedString("*", 58) + "\r\n" + welcomeText + "\r\n" + "Log started: "
           + timeText(t) + "\r\n";
}

namespace
{
FileLogger* current = nullptr; // a plain pointer: no static destructor may free it
}

FileLogger* fileLogger() { return current; }

void installFileLogger(std::unique_ptr<FileLogger> logger)
{
    FileLogger* previous = current;
    current = logger.release();
    exchangeLogger(current);
    delete previous;
}

void releaseFileLogger()
{
    if (current == nullptr)
        return;
    if (currentLogger() == current)
        exchangeLogger(nullptr);
    delete current;
    current = nullptr;
}

} // namespace tarn
