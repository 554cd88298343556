// Delivery estimators of sessions from different peers behind one
// bottleneck: each judges only its own windows, on a link the test steps in
// 10 ms ticks (a rate cap with a tail-drop queue of one round trip, loss of
// its own, delivery in proportion to what each session offers while the
// queue stands). They must fill the link together, converge to even shares
// whatever their start, give a freed share to the others, and keep their
// own queue drops low.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "kesto/ratecontroll.h"

namespace kesto {
namespace {

constexpr double kBlock = 992;

struct Flow {
  double startS = 0;
  double endS = 1e9;  // stops sending (its transfer ended)
  Bwe* bwe = nullptr;
  double rate = 0;  // bytes/s the sender sends at (its advice)
  double winStart = 0;
  double winBytes = 0, winPackets = 0, winLost = 0;
  double delivered = 0;  // bytes in the judged span
  double sinceEnd = 0;   // bytes after another flow ended
};

struct Link {
  double capacity;  // payload bytes/s
  double queueMs;   // tail-drop depth
  double loss;      // the link's own, 0..1
  int rttMs;
};

struct Outcome {
  double aggregate = 0;  // of the capacity, over the judged span
  double jain = 0;
  double queueDrops = 0;  // of what was offered
  double slowest = 0;     // of an even share, over the judged span
};

// Runs the flows for `seconds`; the judged span is [judgeFrom, seconds).
// With `tellOthers`, a flow that ends has the others ramp again (as a
// listener tells its other sessions).
Outcome run(const Link& link, std::vector<Flow>& flows, double seconds, double judgeFrom, uint64_t seed,
            bool tellOthers = false) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  const double dt = 0.01;
  double queueBytes = 0, offered = 0, dropped = 0;
  for (Flow& f : flows) {
    f.bwe = BweCreate();
    f.rate = 0x500000;  // the initial rate
    f.winStart = f.startS;
  }
  std::vector<bool> ended(flows.size(), false);
  for (double t = 0; t < seconds; t += dt) {
    for (size_t i = 0; i < flows.size(); ++i) {
      if (ended[i] || t < flows[i].endS) continue;
      ended[i] = true;
      for (size_t j = 0; tellOthers && j < flows.size(); ++j) {
        if (j != i && t >= flows[j].startS && t < flows[j].endS) BweRampAgain(flows[j].bwe);
      }
    }
    double sum = 0;
    for (Flow& f : flows) {
      if (t >= f.startS && t < f.endS) sum += f.rate * dt;
    }
    const double room = link.capacity * dt;
    const double before = queueBytes;
    queueBytes += sum - room;
    double drop = 0;
    const double depth = link.capacity * link.queueMs / 1000;
    if (queueBytes > depth) {
      drop = queueBytes - depth;
      queueBytes = depth;
    }
    queueBytes = std::max(queueBytes, 0.0);
    const double out = std::min(room, before + sum - drop);
    const int queueNow = static_cast<int>(queueBytes / link.capacity * 1000);
    for (Flow& f : flows) {
      if (t < f.startS || t >= f.endS) continue;
      const double sent = f.rate * dt;
      const double share = sum > 0 ? sent / sum : 0;
      const double lostTail = drop * share;
      const double through = out * share;
      // The link's own loss, drawn per tick around its mean.
      const double own = through * link.loss * (0.5 + unit(rng));
      f.winBytes += through - own;
      f.winPackets += (through - own) / kBlock;
      f.winLost += (lostTail + own) / kBlock;
      offered += sent;
      dropped += lostTail;
      if (t >= judgeFrom) f.delivered += through - own;
      const double elapsed = t + dt - f.winStart;
      const uint32_t windowMs = BweWindowMs(f.bwe, 1000, link.rttMs);
      const int64_t packets = static_cast<int64_t>(f.winPackets), lost = static_cast<int64_t>(f.winLost);
      if (elapsed * 1000 < windowMs && !BweRampOverLink(f.bwe, packets, lost) && !BweRampQueued(f.bwe, queueNow)) {
        continue;
      }
      StatSample s;
      if (MakeStatSample(static_cast<uint32_t>((t + dt) * 1000), static_cast<int64_t>(f.winBytes / elapsed),
                         static_cast<int>(packets), static_cast<int>(lost), static_cast<int>(f.rate), &s)) {
        s.queueMs = queueNow;
        f.bwe->rttMs = link.rttMs;
        PushStatSample(f.bwe, s);
        EstimateBandwidth(f.bwe);
        f.rate = static_cast<double>(std::max<int64_t>(BweEstimate(f.bwe), 16 * 1024));
      }
      f.winStart = t + dt;
      f.winBytes = f.winPackets = f.winLost = 0;
    }
  }
  Outcome o;
  double total = 0, squares = 0;
  int n = 0;
  for (Flow& f : flows) {
    const double span = std::min(seconds, f.endS) - std::max(judgeFrom, f.startS);
    if (span <= 0) continue;
    const double r = f.delivered / span;
    total += r;
    squares += r * r;
    ++n;
  }
  o.aggregate = total / (link.capacity * (1 - link.loss));
  o.jain = squares > 0 ? total * total / (n * squares) : 0;
  o.queueDrops = offered > 0 ? dropped / offered : 0;
  o.slowest = 1e9;
  for (Flow& f : flows) {
    const double span = std::min(seconds, f.endS) - std::max(judgeFrom, f.startS);
    if (span > 0) o.slowest = std::min(o.slowest, f.delivered / span / (link.capacity * (1 - link.loss) / n));
    BweDestroy(f.bwe);
  }
  return o;
}

// Catches sessions that keep the shares their starts gave them (steps in
// proportion to their own rates alone: four staggered by 5 s held Jain's
// index at 0.3-0.4, the last session at a twentieth of its share), that
// overfill the link together (each taking the others' overshoot for loss of
// the link's own, or probing in the same second past the queue), or that
// leave it part empty: 100 Mbit/s (11.7 MB/s of payload), 50 ms, a queue of
// one round trip, 1 % loss of its own. A session alone on the link for 20 s
// first converges slowest (the others' probes are cut by the queue its own
// builds).
TEST(SharingBwe, SessionsBehindOneBottleneckConverge) {
  const Link link{11.7e6, 50, 0.01, 50};
  struct Case {
    const char* what;
    std::vector<double> starts;  // s
    double seconds, judgeFrom;
    double jain, slowest;  // at least
  } cases[] = {
      {"four started together", {0, 0, 0, 0}, 60, 20, 0.99, 0.9},
      {"four staggered by 5 s", {0, 5, 10, 15}, 75, 35, 0.94, 0.75},
      {"one alone first, then three", {0, 20, 20, 20}, 80, 40, 0.7, 0.6},
      {"sixteen started together", std::vector<double>(16, 0.0), 80, 40, 0.99, 0.9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (uint64_t seed : {1, 2, 3}) {
      std::vector<Flow> flows(c.starts.size());
      for (size_t i = 0; i < flows.size(); ++i) flows[i].startS = c.starts[i];
      Outcome o = run(link, flows, c.seconds, c.judgeFrom, seed);
      EXPECT_GE(o.aggregate, 0.95) << "seed " << seed;
      EXPECT_GE(o.jain, c.jain) << "seed " << seed;
      EXPECT_GE(o.slowest, c.slowest) << "seed " << seed;
      EXPECT_LE(o.queueDrops, 0.011) << "seed " << seed;
    }
  }
}

// Catches a session that settled low and never finds the capacity another
// freed: one session ends at 30 s; the others must carry the link from a
// few seconds later on, by their probes alone, and within two seconds once
// they are told that a session beside them ended (they ramp again), without
// overfilling the queue as they do.
TEST(SharingBwe, FreedShareIsTaken) {
  const Link link{11.7e6, 50, 0.01, 50};
  struct Case {
    const char* what;
    int flows;
    bool told;
    double judgeFrom;
  } cases[] = {
      {"of two, by probes", 2, false, 40},
      {"of two, told", 2, true, 32},
      {"of four, told", 4, true, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (uint64_t seed : {1, 2, 3}) {
      std::vector<Flow> flows(c.flows);
      flows[0].endS = 30;
      Outcome o = run(link, flows, 60, c.judgeFrom, seed, c.told);
      EXPECT_GE(o.aggregate, 0.9) << "seed " << seed;
      EXPECT_LE(o.queueDrops, 0.011) << "seed " << seed;
    }
  }
}

}  // namespace
}  // namespace kesto
