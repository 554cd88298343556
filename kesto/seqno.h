// Arithmetic on 16-bit sequence numbers that wrap after 0xFFFF (ACK numbers,
// channel sequence numbers), with a window of 16382 for ordering.
#pragma once

#include <cstdint>

namespace kesto {

inline constexpr int kSeqnoWindow = 16382;

// Positive when a is newer than b. d = a - b; outside the window the order
// flips (b - a).
inline int seqnoCompare(uint16_t a, uint16_t b) {
  int d = static_cast<int>(a) - static_cast<int>(b);
  return (d < -kSeqnoWindow || d > kSeqnoWindow) ? static_cast<int>(b) - static_cast<int>(a) : d;
}

// Steps from b forward to a, negative when a lies before b.
inline int seqnoOffset(uint16_t a, uint16_t b) {
  int d = static_cast<int>(a) - static_cast<int>(b);
  if (d < -kSeqnoWindow || d > kSeqnoWindow) return b < a ? d - 65536 : d + 65536;
  return d;
}

// The number after s (0xFFFF is followed by 0).
inline uint16_t seqnoNext(uint16_t s) { return static_cast<uint16_t>(s + 1); }

}  // namespace kesto
