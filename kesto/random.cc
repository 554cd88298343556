// Time-seeded random values.
#include "kesto/random.h"

#include <cstdlib>

#include "kesto/time.h"

namespace kesto {

// Both clock parts are reduced below 65,535, so the microseconds cannot spill into the seed's
// upper 16 bits.
uint32_t random_uint() {
  struct timeval now;
  TimeNow(&now);
  unsigned seed = (static_cast<unsigned>(now.tv_sec % 65535) << 16) |
                  static_cast<unsigned>(now.tv_usec % 65535);
  srandom(seed);
  return static_cast<uint32_t>(random());
}

}  // namespace kesto
