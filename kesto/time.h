// Wall-clock and millisecond clocks, sleeping: the time helpers of the library.
// A session clock value is an unsigned 32-bit count of milliseconds since a
// base wall-clock time; without a base it is epoch milliseconds mod 2^32.
#pragma once

#include <sys/time.h>

#include <cstdint>

namespace kesto {

// The current wall-clock time (gettimeofday).
void TimeNow(struct timeval* out);

// Milliseconds from base to now: (s - base.s) * 1000 + (us - base.us) / 1000,
// the division rounding toward zero. With a null base, epoch ms mod 2^32.
uint32_t TimeNowJiffies(const struct timeval* base);

// The same rule for a given `now`, so tests and callers can pass the time.
uint32_t TimeJiffiesAt(const struct timeval& now, const struct timeval* base);

// Sleeps `usec` microseconds, resuming after interruptions.
void TimeDelay(uint32_t usec);

// (a.s - b.s) * 1000000 + a.us - b.us, as unsigned 32-bit.
uint32_t TimeSubUsec(const struct timeval& a, const struct timeval& b);

// Adds microseconds, carrying whole seconds out of the microseconds.
void TimeAddUsec(struct timeval* t, uint64_t usec);

// Splits a time into its seconds and microseconds.
void TimePartValue(const struct timeval& t, uint32_t* sec, uint32_t* usec);

}  // namespace kesto
