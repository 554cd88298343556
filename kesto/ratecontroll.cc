// Bandwidth estimator: the sample ring, the original state machine
// (converging, tuning and balancing) and the dispatch to the delivery
// machine.
#include "kesto/ratecontroll.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "kesto/log.h"
#include "kesto/ratecontroll_delivery.h"

namespace kesto {
namespace {

// Turns measured receive windows into a sending rate, ebw. Each window's counts become a sample,
// PushStatSample keeps the newest ones oldest first, and EstimateBandwidth moves ebw from them.
// The original machine doubles the rate until loss or a shortfall stops it, then tunes, then
// balances around a saved rate; other estimators go to the delivery machine, which the ramp
// helpers near the end also serve. Loss is in per mille throughout, and the estimator's lock
// covers pushing, estimating and ramp changes.
constexpr int64_t kBigStepAbove = 6400049;
constexpr int64_t kBigStep = 128000;
constexpr int64_t kSmallStepAbove = 64000;
constexpr int64_t kSmallStep = 32000;
constexpr int kRampStopLoss = 600;  // per mille

int64_t keyOf(const StatSample& s, SampleKey key) { return key == SampleKey::kSendRate ? s.sendRate : s.loss; }

// Sorts in descending order, so index 0 holds the largest key and n - 1 the smallest; the callers
// rely on this for the fastest window and the least loss. Zero or one sample is left untouched.
void quickSort(StatSample* a, int lo, int hi, SampleKey key) {
  while (lo < hi) {
    int64_t pivot = keyOf(a[hi], key);
    int i = lo;
    for (int j = lo; j < hi; ++j) {
      if (keyOf(a[j], key) > pivot) std::swap(a[i++], a[j]);
    }
    std::swap(a[i], a[hi]);
    quickSort(a, lo, i - 1, key);
    lo = i + 1;
  }
}

int64_t times(int64_t v, double f) { return static_cast<int64_t>(static_cast<double>(v) * f); }

// Lowers a rate by a fixed amount: 7,000,000 becomes 6,872,000 and 100,000 becomes 68,000, while
// 64,000 or less stays as it is.
int64_t stepDown(int64_t v) {
  if (v > kBigStepAbove) return v - kBigStep;
  if (v > kSmallStepAbove) return v - kSmallStep;
  return v;
}

// True when the estimate ran more than 20 % above what was really sent.
bool ranAway(int64_t ebw, int64_t sent) { return static_cast<double>(ebw) / static_cast<double>(sent) > 1.2; }

void stateConverging(Bwe* b) {
  const StatSample& last = b->samples[b->count - 1];
  // With a single window there is nothing to compare, so its loss alone picks the growth: a
  // received rate of 1,000,000 gives 2,000,000 at no loss, 1,500,000 up to 50 and 1,250,000 up to
  // 600.
  if (b->count == 1) {
    if (last.loss == 0) {
      b->ebw = last.recvRate * 2;
    } else if (last.loss <= 50) {
      b->ebw = last.recvRate * 3 / 2;
    } else if (last.loss <= 600) {
      b->ebw = last.recvRate * 5 / 4;
    } else {
      b->ebw = last.recvRate;
      b->descending = true;
    }
    return;
  }
  const int n = b->count;
  StatSample l[kBweSamples];
  // Sorting works on a copy because the ring must stay in time order: its last entry is taken as
  // the newest window.
  std::memcpy(l, b->samples, sizeof(StatSample) * n);
  if (b->descending) {
    b->ebw = b->maxRxr;
    StatSampleSort(l, n, SampleKey::kSendRate);
    // Holds the rate at maxRxr until at least one kept window was sent at no more than 110 % of
    // it, so the loss used next includes a window near the link's rate.
    if (l[n - 1].sendRate > b->maxRxr / 100 * 110) return;
    StatSampleSort(l, n, SampleKey::kLoss);
    int minLoss = l[n - 1].loss;
    // Adds the least loss seen as headroom: maxRxr 1,000,000 with loss 200 gives 1,200,000. Above
    // 300 no headroom is added.
    b->ebw = minLoss > 300 ? b->maxRxr : b->maxRxr * (minLoss + 1000) / 1000;
    b->state = kBweTuning;
    b->stateTime = last.time;
    KESTO_LOG(kLogInfo,
              "Stop descend converging 1, turn to next stage. ebw: %lld, Max rxr: %lld , min lr "
              "%d\n",
              static_cast<long long>(b->ebw), static_cast<long long>(b->maxRxr), minLoss);
    return;
  }
  if (last.loss > kRampStopLoss) {
    // The newest window lost most of what was sent: stop as a first window
    // with that loss does. Neither test below fires when the slowest window
    // also lost heavily and the sender falls short of the doubled rates.
    b->descending = true;
    b->ebw = b->maxRxr;
    KESTO_LOG(kLogInfo, "Stop converging 4, loss: %d, ebw: %lld\n", last.loss, static_cast<long long>(b->ebw));
    return;
  }
  b->ebw *= 2;
  StatSampleSort(l, n, SampleKey::kSendRate);
  const StatSample& s0 = l[0];
  const StatSample& s1 = l[1];
  const StatSample& sn = l[n - 1];
  if (s0.sendRate > 0 && s1.sendRate > 0 && ranAway(s0.sendRate, s1.sendRate)) {
    // The share of the extra traffic that was lost between the two fastest windows. Sending
    // 2,000,000 instead of 1,000,000 while receiving 1,200,000 instead of 1,000,000 gives 1000 -
    // 200 = 800. The ranAway test ensures the divisor is positive.
    int dlr = static_cast<int>(1000 - (s0.recvRate - s1.recvRate) * 1000 / (s0.sendRate - s1.sendRate));
    // The slowest window's loss must be clearly smaller, below 640 for a result of 800, so loss
    // the link shows at any rate does not end the ramp.
    if (dlr > 500 && sn.loss * 5 / 4 < dlr) {
      b->descending = true;
      b->ebw = b->maxRxr;
      KESTO_LOG(kLogInfo, "Stop converging 2, delta lr: %d, ebw: %lld, max rxr: %lld, min lr: %d\n", dlr,
                static_cast<long long>(b->ebw), static_cast<long long>(b->maxRxr), sn.loss);
    }
  }
  KESTO_LOG(kLogInfo, "sbr %u, %lld \n", static_cast<unsigned>(s0.sbr), static_cast<long long>(s0.sendRate));
  // Integer division makes this true from four times the fastest sending rate: the sender is not
  // following the estimate, so further doubling would measure nothing.
  if (s0.sendRate > 0 && b->ebw / s0.sendRate > 3) {
    // Reorders the copy in place, so s0, s1 and sn refer to other windows from here on.
    StatSampleSort(l, n, SampleKey::kLoss);
    int minLoss = l[n - 1].loss;
    b->state = kBweBalancing;
    b->stateTime = b->balanceTime = last.time;
    b->ebw = b->maxRxr * (minLoss + 1000) / 1000;
    b->savedEbw = b->ebw;
    b->savedLoss = minLoss;
    b->subState = kBweHold;
    KESTO_LOG(kLogInfo, "Stop converging 3, ebw: %lld, max rxr: %lld, min lr: %d\n", static_cast<long long>(b->ebw),
              static_cast<long long>(b->maxRxr), minLoss);
  }
}

void settle(Bwe* b, int savedLoss, uint32_t time) {
  b->state = kBweBalancing;
  b->savedEbw = b->ebw;
  b->savedLoss = savedLoss;
  b->balanceTime = time;
  b->subState = kBweHold;
}

void stateTuning(Bwe* b) {
  if (b->count < 2) return;
  const StatSample& last = b->samples[b->count - 1];
  // The unsigned difference stays right when the millisecond clock wraps. Each decision waits 3 s
  // so that the window judged reflects the previous change.
  if (static_cast<uint32_t>(last.time - b->stateTime) <= 2999) return;
  switch (b->subState) {
    case kBweHold:
      if (last.loss > 3) {
        b->ebw = last.recvRate;
        b->subState = kBweBackedDown;
        KESTO_LOG(kLogInfo, "Tuning down, ebw: %lld \n", static_cast<long long>(b->ebw));
      } else {
        b->ebw = times(b->ebw, 1.1);
        b->subState = kBweProbingUp;
        KESTO_LOG(kLogInfo, "Tuning up 1, ebw: %lld \n", static_cast<long long>(b->ebw));
      }
      break;
    case kBweBackedDown:
      // Loss that persists after backing down is treated as belonging to the link and compensated:
      // 1,000,000 at loss 100 becomes 1,100,000.
      b->ebw = last.loss > 50 ? b->ebw * (last.loss + 1000) / 1000 : stepDown(b->ebw);
      settle(b, last.loss, last.time);
      KESTO_LOG(kLogInfo, "Stop tuning 1, ebw: %lld\n", static_cast<long long>(b->ebw));
      break;
    default:  // probing up
      if (last.loss > 3) {
        // Takes back the last raise, ending slightly below the rate before it, since 1.1 x 0.9 is
        // 0.99.
        b->ebw = times(b->ebw, 0.9);
        settle(b, 3, last.time);
        KESTO_LOG(kLogInfo, "Stop tuning 2, ebw: %lld\n", static_cast<long long>(b->ebw));
      } else if (last.sendRate > 0 && ranAway(b->ebw, last.sendRate)) {
        b->ebw = last.recvRate;
        settle(b, 3, last.time);
      } else {
        b->ebw = times(b->ebw, 1.1);
        KESTO_LOG(kLogInfo, "Tuning up 2, ebw: %lld \n", static_cast<long long>(b->ebw));
      }
      break;
  }
  b->stateTime = last.time;
}

void stateBalancing(Bwe* b) {
  if (b->count < 2) return;
  const StatSample& last = b->samples[b->count - 1];
  if (static_cast<uint32_t>(last.time - b->balanceTime) < b->balanceInterval) return;
  switch (b->subState) {
    case kBweHold:
      // Loss must exceed both 50 and 1.2 times the saved loss to count as congestion: with 100
      // saved, 120 is tolerated and 121 backs down. Above 600 it backs down regardless.
      if (last.loss > 600 || (last.loss > 50 && b->savedLoss * 6 / 5 < last.loss)) {
        b->ebw = last.recvRate;
        b->subState = kBweBackedDown;
        b->balanceInterval = 20000;
      } else if (last.loss <= 2) {
        b->ebw = times(b->ebw, 1.1);
        b->subState = kBweProbingUp;
        b->balanceInterval = 3000;
      }
      break;
    case kBweBackedDown:
      // The saved rate returns once loss is back to its saved level; otherwise the lower rate is
      // kept for another interval.
      if (last.loss <= 2 || b->savedLoss >= last.loss) {
        b->ebw = b->savedEbw;
        b->subState = kBweHold;
        b->balanceInterval = 10000;
      }
      break;
    default:                          // probing up
      if (last.sendRate <= 0) break;  // nothing was sent: no probe result
      if (last.loss > 3 || ranAway(b->ebw, last.sendRate)) {
        b->ebw = stepDown(last.sendRate);
        // The saved rate only rises here, so a failed probe cannot lower the rate restored after a
        // later back-off.
        if (b->savedEbw < b->ebw) b->savedEbw = b->ebw;
        b->subState = kBweHold;
        // A finished probe is followed by five minutes of holding, though loss found then still
        // backs the rate down.
        b->balanceInterval = 300000;
      } else {
        b->ebw = times(b->ebw, 1.1);
      }
      break;
  }
  b->balanceTime = last.time;
}

}  // namespace

bool MakeStatSample(uint32_t time, int64_t recvRate, int packets, int lost, int sbr, StatSample* out) {
  int64_t sum = static_cast<int64_t>(packets) + lost;
  int loss = sum > 0 ? static_cast<int>(static_cast<int64_t>(lost) * 1000 / sum) : 0;
  // A loss of 1000 would divide by zero below. With 900 received and 100 lost, loss is 100 and a
  // received rate of 900,000 gives a sending rate of 1,000,000.
  if (loss < 0 || loss >= 1000) return false;
  out->time = time;
  out->recvRate = recvRate;
  out->loss = loss;
  out->sendRate = recvRate * 1000 / (1000 - loss);
  out->sbr = sbr;
  out->used = true;
  return true;
}

void StatSampleSort(StatSample* samples, int n, SampleKey key) { quickSort(samples, 0, n - 1, key); }

Bwe* BweCreate() { return new (std::nothrow) Bwe; }

Bwe* BweCreateOriginal() {
  Bwe* b = new (std::nothrow) Bwe;
  if (b) b->original = true;
  return b;
}

void BweDestroy(Bwe* bwe) { delete bwe; }

bool PushStatSample(Bwe* b, const StatSample& sample) {
  if (sample.loss < 0 || sample.loss >= 1000) return false;
  std::lock_guard<std::mutex> g(b->lock);
  if (b->count < kBweSamples) {
    b->samples[b->count++] = sample;
  } else {
    std::memmove(b->samples, b->samples + 1, sizeof(StatSample) * (kBweSamples - 1));
    b->samples[kBweSamples - 1] = sample;
  }
  b->samples[b->count - 1].used = true;
  // Kept apart from the ring, so the maximum can come from a window that has already been shifted
  // out.
  if (b->maxRxr < sample.recvRate) b->maxRxr = sample.recvRate;
  return true;
}

int64_t BweEstimate(const Bwe* b) {
  // Caps the result at twice the best received rate without changing ebw. Until something has been
  // received there is no cap.
  if (b->maxRxr > 0 && b->ebw > 2 * b->maxRxr) return 2 * b->maxRxr;
  return b->ebw;
}

namespace {
constexpr uint32_t kRampWindowMs = 150;
constexpr uint32_t kWindowPastRttMs = 100;
constexpr int64_t kRampJudgeDatagrams = 600;
constexpr int kRampFirstLossLimit = 150;  // per mille, as the delivery machine's first window
}  // namespace

uint32_t BweWindowMs(const Bwe* b, int statWindow, int rttMs) {
  uint32_t window = statWindow > 0 ? static_cast<uint32_t>(statWindow) : 0;
  if (!b || b->original || b->state != kBweConverging) return window;
  // While ramping, a window outlasts the round trip by 100 ms: an RTT of 20 gives 150 ms, 200
  // gives 300 ms, and statWindow remains the upper limit.
  uint32_t ramp = std::max(kRampWindowMs, static_cast<uint32_t>(std::max(rttMs, 0)) + kWindowPastRttMs);
  return std::min(window, ramp);
}

bool BweRampOverLink(const Bwe* b, int64_t packets, int64_t lost) {
  if (!b || b->original || b->state != kBweConverging || packets < 0 || lost < 0) return false;
  // Smaller counts are not judged, which also keeps the division below away from zero. With 500
  // received and 120 lost, loss is 193, above the first limit of 150.
  if (packets + lost < kRampJudgeDatagrams) return false;
  int loss = static_cast<int>(lost * 1000 / (packets + lost));
  if (b->count == 0 || b->linkLoss < 0) return loss > kRampFirstLossLimit;
  return loss > b->linkLoss + DeliveryExcessMargin(b->linkLoss);
}

bool BweRampQueued(const Bwe* b, int queueMs) {
  // In the steady state too (after a cut only for a queue that grows past
  // what the cut left to drain): sessions from other peers that start
  // beside it fill the queue within a fraction of a second, and a whole
  // window at the old rate overflows it.
  if (!b || b->original) return false;
  return queueMs > DeliveryQueueLimitMs(b);
}

// Returns -1 outside the ramp, although BweRampQueued goes on judging the queue in later states.
int BweRampQueueLimitMs(const Bwe* b) {
  return !b || b->original || b->state != kBweConverging ? -1 : DeliveryQueueLimitMs(b);
}

bool BweProbing(const Bwe* b) {
  return b && !b->original && (b->state == kBweConverging || b->subState == kBweProbingUp);
}

void BweRampAgain(Bwe* b) {
  if (!b || b->original) return;
  std::lock_guard<std::mutex> g(b->lock);
  DeliveryRampAgain(b);
}

bool BweFirstRampAtMost(Bwe* b, int64_t rate) {
  if (!b || b->original || rate <= 0) return false;
  std::lock_guard<std::mutex> g(b->lock);
  // The first ramp ends by setting the rate the link carried; a later ramp
  // (a sibling left) starts from that rate and keeps its estimate.
  if (b->state != kBweConverging || b->bestRate > 0 || b->ebw <= rate) return false;
  // Only ever lowers: an estimate of 8,000,000 with rate 5,000,000 becomes 5,000,000, while one of
  // 3,000,000 is kept and gives false.
  b->ebw = rate;
  return true;
}

void EstimateBandwidth(Bwe* b) {
  std::lock_guard<std::mutex> g(b->lock);
  // The state functions read samples[count - 1], so an empty ring must stop here.
  if (b->count == 0) return;
  if (!b->original) {
    EstimateDelivery(b);
    return;
  }
  switch (b->state) {
    case kBweConverging: stateConverging(b); break;
    case kBweTuning: stateTuning(b); break;
    default: stateBalancing(b); break;
  }
}

}  // namespace kesto
