// The real clock behind an empty Clock.
#include "transfer/service/core/clock.h"

#include <ctime>

namespace transfer::core {

int64_t Clock::Now() const { return unix_seconds ? unix_seconds() : static_cast<int64_t>(std::time(nullptr)); }

Clock::Steady::time_point Clock::SteadyNow() const { return steady ? steady() : Steady::now(); }

// The result holds a copy of unix_seconds, not a pointer to this Clock, so it stays usable after
// the Clock is gone but does not see a later change of the member.
std::function<int64_t()> Clock::UnixFn() const {
  if (unix_seconds) return unix_seconds;
  return [] { return static_cast<int64_t>(std::time(nullptr)); };
}

std::function<Clock::Steady::time_point()> Clock::SteadyFn() const {
  if (steady) return steady;
  return [] { return Steady::now(); };
}

}  // namespace transfer::core
