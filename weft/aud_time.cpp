/*
 * Reads the monotonic and wall clocks as whole seconds plus microseconds, and lets a
 * caller-installed function replace the monotonic source. It also does carry-correct arithmetic,
 * comparison, millisecond conversion and blocking sleeps on these values. Addition, subtraction
 * and conversion finish with aud_time_normalise, which keeps usec in 0..999999, so
 * aud_time_compare can order values field by field.
 */
#include "weft/aud_time.h"

#include <cerrno>
#include <ctime>
#include <unistd.h>

namespace
{

aud_clock_fn clockFn = nullptr;
void* clockContext = nullptr;

aud_error_t readClock(clockid_t id, aud_time_t* out)
{
    if (out == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    timespec ts {};
    if (clock_gettime(id, &ts) != 0)
        return aud_error_from_errno(errno);
    out->sec = ts.tv_sec;
    // Nanoseconds are truncated to microseconds: 987654321 ns gives 987654 us.
    out->usec = static_cast<int32_t>(ts.tv_nsec / 1000);
    return AUD_SUCCESS;
}

} // namespace

void aud_time_set_clock(aud_clock_fn fn, void* context)
{
    clockFn = fn;
    // Restoring the system clock also forgets the context, so aud_time_now never passes an old one
    // on.
    clockContext = fn != nullptr ? context : nullptr;
}

aud_error_t aud_time_now(aud_time_t* now)
{
    if (now == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    if (clockFn != nullptr)
        return clockFn(clockContext, now);
    return readClock(CLOCK_MONOTONIC, now);
}

aud_error_t aud_time_wall_now(aud_time_t* now)
{
    return readClock(CLOCK_REALTIME, now);
}

char* aud_time_to_ctime(const aud_time_t* wall_time, char* buffer)
{
    if (buffer == nullptr)
        return nullptr;
    aud_time_t t {};
    // A failed clock read falls back to second zero of the epoch, and a failed ctime_r leaves an
    // empty string, so a non-null buffer holds a terminated text in every case.
    if (wall_time != nullptr)
        t = *wall_time;
    else if (aud_time_wall_now(&t) != AUD_SUCCESS)
        t = {};
    const time_t secs = static_cast<time_t>(t.sec);
    if (ctime_r(&secs, buffer) == nullptr)
        buffer[0] = '\0';
    return buffer;
}

void aud_time_normalise(aud_time_t* t)
{
    if (t == nullptr)
        return;
    // Division truncates toward zero, so a negative remainder borrows one second below: {5,
    // -1500000} becomes {4, -500000}, then {3, 500000}.
    t->sec += t->usec / AUD_USEC_PER_SEC;
    t->usec %= AUD_USEC_PER_SEC;
    if (t->usec < 0)
    {
        t->usec += AUD_USEC_PER_SEC;
        t->sec -= 1;
    }
}

void aud_time_add(aud_time_t* out, const aud_time_t* a, const aud_time_t* b)
{
    aud_time_t r { a->sec + b->sec, 0 };
    int64_t usec = static_cast<int64_t>(a->usec) + b->usec;
    r.sec += usec / AUD_USEC_PER_SEC;
    usec %= AUD_USEC_PER_SEC;
    r.usec = static_cast<int32_t>(usec);
    aud_time_normalise(&r);
    *out = r;
}

void aud_time_sub(aud_time_t* out, const aud_time_t* a, const aud_time_t* b)
{
    aud_time_t r { a->sec - b->sec, 0 };
    // Example: {5, 100} - {2, 900000} gives sec 3 and usec -899900, which normalises to {2,
    // 100100}.
    int64_t usec = static_cast<int64_t>(a->usec) - b->usec;
    r.sec += usec / AUD_USEC_PER_SEC;
    usec %= AUD_USEC_PER_SEC;
    r.usec = static_cast<int32_t>(usec);
    aud_time_normalise(&r);
    *out = r;
}

int aud_time_compare(const aud_time_t* a, const aud_time_t* b)
{
    if (a->sec != b->sec)
        return a->sec < b->sec ? -1 : 1;
    if (a->usec != b->usec)
        return a->usec < b->usec ? -1 : 1;
    return 0;
}

aud_time_t aud_time_from_ms(int64_t ms)
{
    aud_time_t t { ms / 1000, static_cast<int32_t>((ms % 1000) * 1000) };
    aud_time_normalise(&t);
    return t;
}

int64_t aud_time_to_ms(const aud_time_t* t)
{
    return t->sec * 1000 + t->usec / 1000;
}

aud_error_t aud_time_sleep(const aud_time_t* t)
{
    if (t == nullptr || t->sec < 0 || t->usec < 0)
        return AUD_ERR_INVALIDPARAMETER;
    aud_time_t n = *t;
    // Negative fields were rejected above, so after normalising usec is below one million, the
    // range usleep takes; sleep returns the unslept seconds when a signal cuts it short.
    aud_time_normalise(&n);
    if (n.sec > 0 && sleep(static_cast<unsigned>(n.sec)) != 0)
        return AUD_ERR_INTERRUPTED;
    if (n.usec > 0 && usleep(static_cast<useconds_t>(n.usec)) != 0)
        return aud_error_from_errno(errno);
    return AUD_SUCCESS;
}

void aud_sleep_ms(uint32_t ms)
{
    // usleep refuses a million microseconds or more; split off the seconds.
    aud_time_t t { ms / 1000, static_cast<int32_t>((ms % 1000) * 1000) };
    aud_time_sleep(&t);
}
