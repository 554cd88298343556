// Delivery estimator: ramps per short window (doubling while the queue stays
// empty and the loss at the link's own, then by half) until a window loses
// more than the link's own loss without delivering more than the one before,
// ends with a queue at the link, or delivers no more than the one before on
// a step its senders took while a queue builds (for a session that starts
// beside others that fill the link: loses more than the link's own loss at
// all), then holds just under the rate the link carried. In the steady
// state a window that ends with a queue, or that loses more than the link's
// own loss while sending above what the link carried, brings the estimate
// down to the received rate
// (below it by the queue's length for a window, so that the queue drains);
// loss at a rate the link carried before counts only when it repeats, and
// loss that stays at the received rate is the link's own (it raises the loss
// taken for the link's, not the rate's cut), and clean windows after such a
// cut bring the estimate back to the rate a probe last found. Probes come
// every two clean windows, growing while the link carries them (by a share
// of the estimate and the same few datagrams per round trip for every
// session, so that sessions behind one bottleneck, which all come down when
// their sum overfills it, move towards even shares); three in a row that it
// carried start the ramp again. A steady-state cut for a queue is checked by
// the next window: a queue the session built has drained by then, and only
// then is the rate the link carried lowered; a delay that stayed while the
// loss stayed the link's own is the path's (its delay drifts), so the rate
// before the cut comes back halfway and later windows judge the queue above
// that delay (which follows lower readings down). An estimate well above
// its even share of what the sessions beside it receive comes back lower
// after a cut, and one well below it higher after a queue that drained, so
// that sessions that cut together even out their shares.
#include "kesto/ratecontroll_delivery.h"

#include <algorithm>

#include "kesto/log.h"

namespace kesto {
namespace {

constexpr int kQueueLimitMs = 15;  // a queue that long at a window's end: sent above the link
constexpr int kDrainFromMs = 5;    // a cut empties a queue longer than this within a window
constexpr int kDrainMaxMs = 500;
constexpr int kPathDelayFallMs = 5;   // per window: the path's delay follows lower readings down
constexpr int kFirstLossLimit = 150;  // per mille: above it the start rate is above the link
constexpr int kMaxLinkLoss = 150;     // per mille: the most a window teaches as the link's own loss
constexpr int64_t kTrickleShare = 8;  // a window sent below an eighth of the estimate
constexpr int kMinMargin = 12;        // per mille
constexpr int64_t kShareNum = 98;     // the steady estimate: 98 % of the link's rate
constexpr int64_t kShareDen = 100;
constexpr int kProbeAfter = 2;  // clean windows before a probe
constexpr int kProbeGain = 2;   // percent; doubles from the second probe carried on
constexpr int kMaxProbeGain = 50;
constexpr int kRampAgainAfter = 3;  // probes in a row the link carried
constexpr int kStrikesToCut = 2;    // excess windows in a row at a rate carried before
constexpr int64_t kGrownNum = 27;   // a ramp step that delivered 1.35 x the last
constexpr int64_t kGrownDen = 20;
constexpr int64_t kStepAskedNum = 3;  // a ramp step the senders took: 1.5 x what the window before sent
constexpr int64_t kStepAskedDen = 2;
constexpr int64_t kStepGrewNum = 5;  // ... that delivered: 1.25 x
constexpr int64_t kStepGrewDen = 4;
// Besides its share, a probe asks for this many datagrams more per round
// trip: the same step for every session at a bottleneck, so that sessions
// that each probe and all come down together when their sum overfills it
// move towards equal shares (proportional steps alone keep their ratios).
constexpr int64_t kProbeDatagramsPerRtt = 16;
constexpr int64_t kProbeDatagramBytes = 992;
constexpr int kProbeRttFloorMs = 10;

// The queue the session's datagrams met above the delay the path itself
// adds (-1 unknown).
int ownQueue(const Bwe* b, const StatSample& s) { return s.queueMs < 0 ? -1 : std::max(0, s.queueMs - b->pathDelayMs); }

bool queued(const Bwe* b, const StatSample& s) { return ownQueue(b, s) > kQueueLimitMs; }

int knownLoss(const Bwe* b) { return b->linkLoss < 0 ? 0 : b->linkLoss; }

bool excessLoss(const Bwe* b, int loss) {
  int base = knownLoss(b);
  return loss > base + DeliveryExcessMargin(base);
}

// The rate the link carries, from a window sent above it: what arrived,
// grown back by the link's own loss.
int64_t linkRateOf(const Bwe* b, const StatSample& s) { return s.recvRate * 1000 / (1000 - knownLoss(b)); }

void learnLoss(Bwe* b, int loss) {
  b->linkLoss = std::min(kMaxLinkLoss, b->linkLoss < 0 ? loss : (b->linkLoss * 7 + loss) / 8);
}

// The rate the link carried, as the estimate comes back to it after a cut:
// for an estimate above a quarter more than its even share of what the
// sessions beside it receive (Bwe::fairShare), a fifth below, though not
// below that; with `mayRise` (a queue that drained with the cut: the link
// was full), for one below three quarters of that share a quarter above,
// though not above that. Sessions that probe and cut together at one
// bottleneck came back each to what it carried before, so their shares
// kept the ratio of their start (five to one, seen for the whole
// transfer); this way the larger give up capacity and the smaller take it.
int64_t carriedAfterCut(const Bwe* b, int64_t rate, bool mayRise) {
  if (b->fairShare <= 0) return rate;
  const int64_t above = b->fairShare * 5 / 4;
  const int64_t below = b->fairShare * 3 / 4;
  if (rate > above) return std::max(above, rate * 4 / 5);
  if (mayRise && rate < below) return std::min(below, rate * 5 / 4);
  return rate;
}

// The estimate comes back to no more than just under `best`.
void backToAtMost(Bwe* b, int64_t best) { b->ebw = std::min(b->ebw, best * kShareNum / kShareDen); }

// Down to what the link delivered; never up.
void cutToReceived(Bwe* b, const StatSample& s) {
  b->linkRate = linkRateOf(b, s);
  int64_t target = b->linkRate * kShareNum / kShareDen;
  // A queue the session built drains in the next (1 s) window: below the
  // link by its length.
  const int queue = ownQueue(b, s);
  b->draining = queue > kDrainFromMs;
  if (b->draining) target = target * (1000 - std::min(queue, kDrainMaxMs)) / 1000;
  if (target < b->ebw || b->ebw <= 0) b->ebw = target;
  b->cleanRate = b->ebw;
  b->cutRate = b->ebw;
  b->justCut = true;
  b->strikes = 0;
  b->cleanRun = 0;
  b->probesCarried = 0;
  b->subState = kBweBackedDown;
}

// The window's senders were told a step up (their rate tag at its end at
// least 1.5 x what the window before sent), it sent less than 1.25 x that,
// and its queue is above kDrainFromMs.
bool stepDeliveredNoMore(const Bwe* b, const StatSample& s) {
  const StatSample& before = b->samples[b->count - 2];
  return ownQueue(b, s) > kDrainFromMs && s.sbr > 0 && s.sbr >= before.sendRate * kStepAskedNum / kStepAskedDen &&
         s.sendRate < before.sendRate * kStepGrewNum / kStepGrewDen;
}

void ramp(Bwe* b, const StatSample& s) {
  // A session that starts beside others that fill the link loses what they
  // overfill it by from its first window on, while its own queue reading
  // shows nothing: the lowest transit it measures its queue from was taken
  // on the queue they keep. Its first excess loss ends its ramp (one such
  // ramp doubled on to five times its share and kept the others at a third
  // of theirs for seconds).
  const bool intoLoad = b->intoLoad && excessLoss(b, s.loss);
  if (b->count == 1 && (s.loss > kFirstLossLimit || queued(b, s) || intoLoad)) {
    // The start rate is already above the link.
    b->state = kBweBalancing;
    b->intoLoad = false;
    b->ebw = 0;
    cutToReceived(b, s);
    b->bestRate = b->linkRate;
    KESTO_LOG(kLogInfo, "Ramp ends at the start, loss: %d, ebw: %lld\n", s.loss, static_cast<long long>(b->ebw));
    return;
  }
  if (b->count > 1 && queued(b, s) && !b->rampStalled && !excessLoss(b, s.loss) &&
      s.recvRate * 3 < b->samples[b->count - 2].recvRate * 2) {
    // A queue while a third less arrived than in the window before, without
    // excess loss: a full link delivers no less than it did, so the
    // receiving host stalled (its late reads are the queue). Once, the ramp
    // holds its rate for another window instead of ending on that reading
    // (a ramp ended so at a fifth of the link and climbed back for 9 s).
    b->rampStalled = true;
    KESTO_LOG(kLogInfo, "Ramp holds, a stall: %lld B/s after %lld\n", static_cast<long long>(s.recvRate),
              static_cast<long long>(b->samples[b->count - 2].recvRate));
    return;
  }
  b->rampStalled = false;
  // A window sent above the link delivers about what the one before it
  // did; one that lost more by chance still grew its delivery with the
  // step.
  // A queue that stood at the window's end: the step went past the link
  // (the estimate comes down before the queue overflows).
  // A step the senders had taken that delivered no more than the window
  // before, with a queue building: the link is full, though the queue has
  // not reached the limit (the members of a shared estimate close their
  // windows at different times, and the lower median of their readings lags
  // the queue that the step, still being sent, overflows).
  if (b->count > 1 &&
      (queued(b, s) || stepDeliveredNoMore(b, s) || intoLoad ||
       (excessLoss(b, s.loss) && s.recvRate < b->samples[b->count - 2].recvRate * kGrownNum / kGrownDen))) {
    const int64_t carriedBefore = linkRateOf(b, b->samples[b->count - 2]);
    b->state = kBweBalancing;
    b->intoLoad = false;
    b->ebw = 0;
    cutToReceived(b, s);
    // The window before the step was carried whole: the window that ends
    // the ramp can deliver less (a shared estimate's members closing it
    // early on a few datagrams, a receiving host busy with the overflow),
    // and the estimate comes back to the larger of the two, not to a
    // trickle that only probes would leave.
    b->bestRate = std::max(b->linkRate, carriedBefore);
    KESTO_LOG(kLogInfo, "Ramp ends, loss: %d, link loss: %d, ebw: %lld\n", s.loss, b->linkLoss,
              static_cast<long long>(b->ebw));
    return;
  }
  const bool excess = excessLoss(b, s.loss);
  if (!excess) learnLoss(b, s.loss);
  // Far below the link the queue stays empty and the loss at the link's
  // own: the step doubles. The first queue or excess loss shows the link
  // near, and the rest of the ramp goes by half as much again, which the
  // queue absorbs until the cut reaches the sender.
  // A window whose queue is not known yet steps by half.
  if (excess || ownQueue(b, s) > kDrainFromMs) b->rampNear = true;
  const bool doubles = !b->rampNear && s.queueMs >= 0;
  b->cleanRate = std::max(b->cleanRate, s.sendRate);
  b->linkRate = std::max(b->linkRate, s.sendRate);
  // Grow from what was really sent: a sender that falls short of the
  // estimate is not told ever larger rates.
  int64_t from = b->ebw > 0 ? std::min(b->ebw, s.sendRate * 6 / 5) : s.sendRate;
  b->ebw = doubles ? from * 2 : from * 3 / 2;
}

// The probe's step above `ebw` at `gain` percent: the share and the same
// few datagrams per round trip for every session (a quarter of the estimate
// at most).
int64_t probeStep(const Bwe* b, int gain) {
  int64_t step = b->ebw * gain / 100;
  if (b->rttMs > 0) {
    const int64_t rtt = std::max(b->rttMs, kProbeRttFloorMs);
    // At most the estimate again (a probe steps no further than a ramp
    // does): below 16 datagrams a round trip a probe doubles, above it every
    // session at a bottleneck adds the same, so a session that settled low
    // climbs as fast as the others and their cuts, each in proportion to
    // what it sent, even the shares out.
    step += std::min(kProbeDatagramsPerRtt * kProbeDatagramBytes * 1000 / rtt, b->ebw);
  }
  return step;
}

// The delay the path adds follows lower readings down, by kPathDelayFallMs
// a window at most (a drift that fell for a moment may rise again).
void followPathDelay(Bwe* b, const StatSample& s) {
  if (s.queueMs >= 0 && s.queueMs < b->pathDelayMs) {
    b->pathDelayMs = std::max(s.queueMs, b->pathDelayMs - kPathDelayFallMs);
  }
}

void steady(Bwe* b, const StatSample& s) {
  followPathDelay(b, s);
  if (b->queueCutPending && s.queueMs >= 0 && s.sendRate >= b->ebw / kTrickleShare) {
    b->queueCutPending = false;
    if (ownQueue(b, s) <= b->cutQueueMs - std::max(kDrainFromMs, b->cutQueueMs / 2)) {
      // The queue drained with the cut: it was the session's (or the
      // sessions' at this bottleneck), and what arrived then is the link's
      // rate (a tenth below the last measure at most).
      const int64_t carried = std::max(b->cutLinkRate, b->bestBeforeCut * 9 / 10);
      b->bestRate = carriedAfterCut(b, carried, true);
      if (b->bestRate < carried) {
        // Above its share beside others: it comes back to less (and this
        // window, sent at the rate of the cut, does not raise it again).
        backToAtMost(b, b->bestRate);
        b->draining = false;
        b->justCut = false;
        b->cleanRun = 0;
        b->subState = kBweHold;
        KESTO_LOG(kLogInfo, "Above its share of %lld, ebw: %lld\n", static_cast<long long>(b->fairShare),
                  static_cast<long long>(b->ebw));
        return;
      }
    } else if (!excessLoss(b, s.loss) && ownQueue(b, s) <= b->cutQueueMs + kQueueLimitMs) {
      // (A queue that grew past the cut's reading is others' filling it:
      // down again below.) The delay stayed although the cut would have emptied a queue the
      // session built, and the loss is the link's own: the path's delay
      // drifts, or other sessions keep the queue up. Halfway back to the
      // rate before the cut (the rate the link carried stays where it
      // was): a drift costs half a cut, while sessions that together
      // overfill the link still come down.
      b->ebw = std::max(b->ebw, (b->ebw + b->ebwBeforeCut) / 2);
      // Later readings count above the delay that stayed (a quarter of the
      // round trip at most, so that sessions that keep a queue up between
      // them still come down before it overflows): a drift that stays
      // does not cut again and again.
      b->pathDelayMs = std::min(s.queueMs, std::max(kQueueLimitMs, b->rttMs / 4));
      b->draining = false;
      b->justCut = false;
      b->cleanRun = 0;
      b->subState = kBweHold;
      KESTO_LOG(kLogInfo, "Delay of %d ms stayed, ebw: %lld\n", s.queueMs, static_cast<long long>(b->ebw));
      return;
    }
  }
  if (queued(b, s) && s.sendRate >= b->ebw / 2) {
    // A queue stands at the link: the session sends above what it carries
    // (a probe past the link, or another flow). What arrived is the link's
    // rate; down to it, emptying the queue, before the queue overflows. The
    // next window shows whether the queue was the session's: only then is
    // the rate the link carried lowered.
    const int64_t ebw = b->ebw;
    cutToReceived(b, s);
    b->queueCutPending = true;
    b->cutQueueMs = ownQueue(b, s);
    b->cutLinkRate = b->linkRate;
    b->bestBeforeCut = b->bestRate;
    b->ebwBeforeCut = ebw;
    KESTO_LOG(kLogInfo, "Queue of %d ms, ebw: %lld\n", s.queueMs, static_cast<long long>(b->ebw));
    return;
  }
  if (excessLoss(b, s.loss)) {
    b->cleanRun = 0;
    if (s.sendRate < b->ebw / kTrickleShare) {
      // The sender had next to nothing to send (the resends at the end of a
      // transfer leave in bursts): its loss says nothing of the link's
      // rate, and a cut to what arrived would leave the rest of the
      // transfer at a trickle. (A sender that sends a good part of the
      // estimate and loses much of it is cut: a receiver that cannot keep
      // up loses it.)
      b->strikes = 0;
      b->subState = kBweHold;
      return;
    }
    if (b->justCut && s.sendRate <= b->cutRate * 102 / 100 && s.loss <= kMaxLinkLoss) {
      // Sent at the received rate and still losing more: the loss is the
      // link's own, not the session's. (More than kMaxLinkLoss is not: a
      // session that starts beside others into a queue they keep full loses
      // a third of what it sends at any rate, and taken for the link's own
      // that kept it sending while the others came down to nothing.)
      b->linkLoss = s.loss;
      b->justCut = false;
      b->strikes = 0;
      b->subState = kBweHold;
      KESTO_LOG(kLogInfo, "Link loss now %d, ebw: %lld\n", s.loss, static_cast<long long>(b->ebw));
      return;
    }
    const bool above = s.sendRate > b->cleanRate * 101 / 100;
    if (above || ++b->strikes >= kStrikesToCut) {
      cutToReceived(b, s);
      // Sent above what the link carried: its rate was just measured (a
      // tenth below the last measure at most: one window that a stall of
      // the receiver emptied does not set it).
      if (above) {
        b->bestRate = carriedAfterCut(b, std::max(b->linkRate, b->bestRate * 9 / 10), false);
        backToAtMost(b, b->bestRate);
      }
      KESTO_LOG(kLogInfo, "Above the link, loss: %d, link loss: %d, ebw: %lld\n", s.loss, b->linkLoss,
                static_cast<long long>(b->ebw));
    }
    return;
  }
  b->strikes = 0;
  b->justCut = false;
  learnLoss(b, s.loss);
  b->cleanRate = std::max(b->cleanRate, s.sendRate);
  b->linkRate = std::max(b->linkRate, s.sendRate);
  b->bestRate = std::max(b->bestRate, s.sendRate);
  // Back after a cut at a rate the link had carried (its loss changed, or a
  // burst of it): halfway up to just under that rate per clean window.
  const int64_t best = b->bestRate * kShareNum / kShareDen;
  if (b->draining && s.queueMs >= 0 && ownQueue(b, s) <= kDrainFromMs) {
    // The queue is empty again: back to just under the link at once.
    b->draining = false;
    if (b->ebw < best) {
      b->ebw = best;
      b->cleanRun = 0;
      b->subState = kBweHold;
      return;
    }
  }
  if (b->ebw < best) {
    // Within 1 % it is there (halving alone would never reach it, and a
    // probe would never come).
    b->ebw = best - b->ebw > best / 100 ? (b->ebw + best) / 2 : best;
    b->cleanRun = 0;
    b->subState = kBweHold;
    return;
  }
  // Probe only when the sender fills the estimate (not held below it by
  // its storage, its ceiling or its CPU).
  if (s.sendRate < b->ebw * 4 / 5) {
    b->cleanRun = 0;
    b->subState = kBweHold;
    return;
  }
  // A probe the link carried makes the next one come sooner and ask twice
  // as much: an estimate far below the link (after a ramp that a stalled
  // receiver cut short) climbs back within seconds.
  const bool probed = b->subState == kBweProbingUp;
  if (probed && ++b->probesCarried >= kRampAgainAfter) {
    // The link carried every probe: the cut that put the estimate here
    // was not the link's rate (a receiver that stalled, a passing flow).
    // Ramp again from here.
    DeliveryRampAgain(b);
    return;
  }
  if (++b->cleanRun >= kProbeAfter) {
    int gain = kProbeGain;
    for (int i = 1; i < b->probesCarried && gain < kMaxProbeGain; ++i) gain *= 2;
    b->ebw += probeStep(b, std::min(gain, kMaxProbeGain));
    b->cleanRun = 0;
    b->subState = kBweProbingUp;
  } else {
    b->subState = kBweHold;
  }
}

}  // namespace

void DeliveryRampAgain(Bwe* b) {
  if (b->state == kBweConverging || b->ebw <= 0) return;
  b->state = kBweConverging;
  b->rampNear = true;  // from a rate the link carried: the link may be near
  b->rampStalled = false;
  b->probesCarried = 0;
  b->cleanRun = 0;
  b->subState = kBweHold;
  b->queueCutPending = false;
  b->draining = false;
  KESTO_LOG(kLogInfo, "Ramp again, ebw: %lld\n", static_cast<long long>(b->ebw));
}

int DeliveryExcessMargin(int linkLoss) { return std::max(kMinMargin, linkLoss / 2); }

int DeliveryQueueLimitMs(const Bwe* b) {
  int limit = kQueueLimitMs + b->pathDelayMs;
  // After a cut the queue drains within the next window; one that grows
  // past the cut's reading (or past the limit after a cut for loss) by the
  // limit is others' filling it.
  if (b->subState == kBweBackedDown || b->queueCutPending) {
    limit += std::max(b->queueCutPending ? b->cutQueueMs : 0, kQueueLimitMs);
  }
  return limit;
}

void EstimateDelivery(Bwe* b) {
  const StatSample& last = b->samples[b->count - 1];
  if (b->state == kBweConverging) {
    ramp(b, last);
  } else {
    steady(b, last);
  }
}

}  // namespace kesto
