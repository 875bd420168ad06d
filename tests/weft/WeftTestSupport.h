#pragma once

// Helpers of the Weft library tests: a manual clock for the library's
// timers, capture of standard output and error, descriptor counting and a
// log sink that records what it receives.

#include "weft/aud_log.h"
#include "weft/aud_time.h"

#include <cstdio>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace weft_test
{

// Replaces the library's monotonic clock while it lives.
class ManualClock
{
public:
    explicit ManualClock(int64_t startMs = 1000000) : now(aud_time_from_ms(startMs))
    {
        aud_time_set_clock(&ManualClock::read, this);
    }
    ~ManualClock() { aud_time_set_clock(nullptr, nullptr); }
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    void advanceMs(int64_t ms)
    {
        const aud_time_t d = aud_time_from_ms(ms);
        aud_time_add(&now, &now, &d);
    }
    void advance(const aud_time_t& d) { aud_time_add(&now, &now, &d); }
    aud_time_t plusMs(int64_t ms) const
    {
        aud_time_t out {};
        const aud_time_t d = aud_time_from_ms(ms);
        aud_time_add(&out, &now, &d);
        return out;
    }

    aud_time_t now;

private:
    static aud_error_t read(void* context, aud_time_t* out)
    {
        *out = static_cast<ManualClock*>(context)->now;
        return AUD_SUCCESS;
    }
};

// Sends a standard stream to a temporary file until finish().
class StreamCapture
{
public:
    explicit StreamCapture(FILE* s) : stream(s)
    {
        std::fflush(stream);
        fd = fileno(stream);
        saved = dup(fd);
        file = std::tmpfile();
        dup2(fileno(file), fd);
    }
    ~StreamCapture() { finish(); }
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    std::string finish()
    {
        if (file == nullptr)
            return text;
        std::fflush(stream);
        dup2(saved, fd);
        close(saved);
        std::rewind(file);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file)) > 0)
            text.append(buf, n);
        std::fclose(file);
        file = nullptr;
        return text;
    }

private:
    FILE* stream;
    int fd = -1;
    int saved = -1;
    FILE* file = nullptr;
    std::string text;
};

inline int countOpenFds()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd"))
    {
        while (readdir(d) != nullptr)
            ++n;
        closedir(d);
    }
    return n;
}

// A log callback sink that records each message.
struct LogRecord
{
    aud_log_level_t level;
    std::string text;
    bool stamped;
};

struct LogRecorder
{
    std::vector<LogRecord> records;

    // Opens the log for every level on the callback sink only.
    void attach(aud_log_t* log, aud_log_level_t level = AUD_LOG_VERBOSE)
    {
        aud_log_set_level(log, level);
        aud_log_set_sink_level(log, AUD_LOG_SINK_CALLBACK, level);
        aud_log_set_callback(log, &LogRecorder::callback, this);
    }

    static void callback(aud_log_t* log, const char* stamp, aud_log_level_t level, const char* text, size_t length)
    {
        auto* self = static_cast<LogRecorder*>(aud_log_get_callback_context(log));
        self->records.push_back({ level, std::string(text, length), stamp != nullptr });
    }
};

} // namespace weft_test
