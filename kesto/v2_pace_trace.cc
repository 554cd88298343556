// The sender's pacing lines of the rate-control trace.
#include "kesto/v2_pace_trace.h"

#include "kesto/trace.h"

namespace kesto::v2 {

// Turns the counts that sent() and flushing() gathered since start into trace lines, one per
// reported path and one for the session, then begins the next interval at now. Token, resend and
// idle counters run on elsewhere, so they are reported as differences from saved bases.
void PaceTrace::emit(Session* s, uint32_t now) {
  uint32_t ms = now - start;
  // It also keeps the divisions by ms below from dividing by zero.
  if (ms == 0) ms = 1;  // the last, short interval still reports its datagrams
  const int cap = ld(s->maxRate);
  int64_t total = 0;
  for (int i = 0; i < kMaxChannels; ++i) {
    PathStat& p = s->paths[i];
    // A path that has stopped being active still gets a line for what it sent earlier in the
    // interval.
    if (p.pathState.load(std::memory_order_acquire) != kPathActive && packets[i] == 0) continue;
    int target = ld(p.sendRate);
    if (cap > 0 && cap < target) target = cap;
    // Read once, so the value printed is also the next base and tokens added meanwhile fall into
    // the next line.
    int64_t granted = ld(p.tokensGranted), capped = ld(p.tokensCapped);
    TraceWrite(
        "pace sid=%08x path=%d ms=%u target_Bps=%d achieved_Bps=%lld pkts=%lld bytes=%lld "
        "gap_us=%.1f tokens=%d granted=%lld capped=%lld",
        s->sessionId, i, ms, target, static_cast<long long>(bytes[i] * 1000 / ms), static_cast<long long>(packets[i]),
        static_cast<long long>(bytes[i]), packets[i] > 0 ? 1000.0 * ms / static_cast<double>(packets[i]) : 0.0,
        p.tokens.load(std::memory_order_relaxed), static_cast<long long>(granted - grantedBase[i]),
        static_cast<long long>(capped - cappedBase[i]));
    grantedBase[i] = granted;
    cappedBase[i] = capped;
    total += bytes[i];
    packets[i] = bytes[i] = 0;
  }
  BitmapList* l = s->bitmapList;
  TraceWrite(
      "pacesum sid=%08x ms=%u achieved_Bps=%lld fresh=%lld again=%lld resent_overdue=%lld "
      "idle=%lld flushes=%lld per_flush=%.1f max_flush=%d waits=%lld rtmo=%u",
      s->sessionId, ms, static_cast<long long>(total * 1000 / ms), static_cast<long long>(fresh),
      static_cast<long long>(again), static_cast<long long>(l->nextResent - resentBase),
      static_cast<long long>(l->nextIdle - idleBase), static_cast<long long>(flushes),
      flushes > 0 ? static_cast<double>(flushed) / static_cast<double>(flushes) : 0.0, maxFlush,
      static_cast<long long>(waits), l->rtmo.load(std::memory_order_relaxed));
  resentBase = l->nextResent;
  idleBase = l->nextIdle;
  // highest is kept, so a block resent in a later interval still counts as again.
  fresh = again = flushes = flushed = waits = 0;
  maxFlush = 0;
  start = now;
}

}  // namespace kesto::v2
