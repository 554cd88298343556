// Pacing figures of the UDP sender for the rate-control trace (KESTO_TRACE):
// datagrams and bytes per path against the target rate, tokens granted and
// lost to the cap, first sends against resends, batch sizes.
#pragma once

#include <cstdint>

#include "kesto/v2_session.h"

namespace kesto::v2 {

// Pacing figures of the send loop between two trace lines. Send loop only.
struct PaceTrace {
  static constexpr uint32_t kEveryMs = 100;
  uint32_t start = 0;
  int64_t packets[kMaxChannels] = {};
  int64_t bytes[kMaxChannels] = {};
  int64_t grantedBase[kMaxChannels] = {};
  int64_t cappedBase[kMaxChannels] = {};
  int64_t fresh = 0;  // blocks sent for the first time
  int64_t again = 0;  // blocks sent before
  int64_t highest = -1;
  int64_t resentBase = 0;
  int64_t idleBase = 0;
  int64_t flushes = 0;
  int64_t flushed = 0;  // datagrams handed to the kernel
  int maxFlush = 0;
  int64_t waits = 0;  // times the loop ran out of tokens

  void sent(int p, int64_t block, int length) {
    ++packets[p];
    bytes[p] += length;
    if (block > highest) {
      highest = block;
      ++fresh;
    } else {
      ++again;
    }
  }
  void flushing(int count) {
    if (count == 0) return;
    ++flushes;
    flushed += count;
    if (count > maxFlush) maxFlush = count;
  }
  // One line per path that is active or sent in the interval, and one
  // summary line; then starts a new interval. REQUIRES: TraceOn().
  void emit(Session* s, uint32_t now);
};

}  // namespace kesto::v2
