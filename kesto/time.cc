// Clock and sleep helpers.
#include "kesto/time.h"

#include <cerrno>
#include <ctime>

namespace kesto {

void TimeNow(struct timeval* out) { gettimeofday(out, nullptr); }

uint32_t TimeJiffiesAt(const struct timeval& now, const struct timeval* base) {
  if (!base) {
    return static_cast<uint32_t>(static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000);
  }
  // The microsecond fields are subtracted before the division, so a borrow shows up as a negative
  // part: base 4.999900 s and now 5.000100 s give 1000 + (-999800 / 1000) = 1.
  int64_t ms = (static_cast<int64_t>(now.tv_sec) - base->tv_sec) * 1000 +
               (static_cast<int64_t>(now.tv_usec) - base->tv_usec) / 1000;
  return static_cast<uint32_t>(ms);
}

uint32_t TimeNowJiffies(const struct timeval* base) {
  struct timeval now;
  TimeNow(&now);
  return TimeJiffiesAt(now, base);
}

void TimeDelay(uint32_t usec) {
  struct timespec want {
    static_cast<time_t>(usec / 1000000), static_cast<long>(usec % 1000000) * 1000
  };
  // When a signal interrupts nanosleep, it stores the unslept time here, so the retry sleeps only
  // the remainder.
  struct timespec left;
  while (nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
}

uint32_t TimeSubUsec(const struct timeval& a, const struct timeval& b) {
  // The narrowing wraps modulo 2^32: if b is one microsecond later than a, the result is
  // 4294967295.
  int64_t d = (static_cast<int64_t>(a.tv_sec) - b.tv_sec) * 1000000 + (static_cast<int64_t>(a.tv_usec) - b.tv_usec);
  return static_cast<uint32_t>(d);
}

void TimeAddUsec(struct timeval* t, uint64_t usec) {
  // With tv_usec 900000 and usec 200000 the total is 1100000, so one second is carried and 100000
  // stays.
  uint64_t total = static_cast<uint64_t>(t->tv_usec) + usec;
  t->tv_sec += static_cast<time_t>(total / 1000000);
  t->tv_usec = static_cast<suseconds_t>(total % 1000000);
}

void TimePartValue(const struct timeval& t, uint32_t* sec, uint32_t* usec) {
  *sec = static_cast<uint32_t>(t.tv_sec);
  *usec = static_cast<uint32_t>(t.tv_usec);
}

}  // namespace kesto
