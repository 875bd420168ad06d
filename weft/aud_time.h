#pragma once

// Time values of the Weft control library. Timers and time-outs read a
// monotonic clock, so a step of the wall clock never stalls or rushes
// them; the wall clock is read only where a text shows the time of day.

#include "weft/aud_error.h"

#include <cstdint>

typedef struct aud_time
{
    int64_t sec;
    int32_t usec;
} aud_time_t;

#define AUD_USEC_PER_SEC 1000000

// Replaceable source of aud_time_now (tests install a manual clock; the
// application may feed the library its own monotonic counter). A null
// function restores the system's monotonic clock.
typedef aud_error_t (*aud_clock_fn)(void* context, aud_time_t* now);
void aud_time_set_clock(aud_clock_fn fn, void* context);

// Now on the monotonic clock (or the installed one).
aud_error_t aud_time_now(aud_time_t* now);
// Now on the wall clock (time of day).
aud_error_t aud_time_wall_now(aud_time_t* now);

// Size of the buffer that aud_time_to_ctime fills.
#define AUD_CTIME_SIZE 26
// The system's ctime_r text of a wall-clock time, or of the current time
// of day for null; returns the buffer (at least AUD_CTIME_SIZE bytes).
char* aud_time_to_ctime(const aud_time_t* wall_time, char* buffer);

// Carries microseconds above 999999 (or below 0) into the seconds.
void aud_time_normalise(aud_time_t* t);
// out = a + b and out = a - b, normalised; out may alias a or b.
void aud_time_add(aud_time_t* out, const aud_time_t* a, const aud_time_t* b);
void aud_time_sub(aud_time_t* out, const aud_time_t* a, const aud_time_t* b);
// -1, 0 or 1 as a is before, equal to or after b.
int aud_time_compare(const aud_time_t* a, const aud_time_t* b);
aud_time_t aud_time_from_ms(int64_t ms);
int64_t aud_time_to_ms(const aud_time_t* t);

// Real sleeps; nothing in this system calls them.
aud_error_t aud_time_sleep(const aud_time_t* t);
void aud_sleep_ms(uint32_t ms);
