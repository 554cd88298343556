// Random 32-bit values for session ids.
#pragma once

#include <cstdint>

namespace kesto {

// Reseeds the process-wide standard generator from the current time
// (((s mod 65535) << 16) | (us mod 65535)) and returns its next value
// (0 .. 2^31 - 1). Two calls in the same microsecond give the same value.
uint32_t random_uint();

}  // namespace kesto
