// The emulated link's decisions: serialisation and tail drop in the rate
// queue, loss rates, bursty loss, order under jitter, reordering.
#include "bench/linkem/link_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace linkem {
namespace {

constexpr Nanos kUs = 1000;

// Catches bits/bytes mix-ups in the serialisation time, an off-by-one at the
// queue depth, and a queue that stays busy after the link went idle.
TEST(LinkModel, RateQueueSerialisesAndTailDropsAtDepth) {
  DirectionConfig c;
  c.rate_bps = 10e6;  // 1250 bytes take 1 ms
  c.queue_depth = 50 * kMs;
  c.delay = 3 * kMs;
  LinkModel m(c, 1);
  for (int k = 0; k < 60; ++k) {
    Decision d = m.Admit(0, 1250);
    if (k <= 50) {
      ASSERT_EQ(d.verdict, Verdict::kForward) << k;
      EXPECT_EQ(d.release, (k + 1) * kMs + 3 * kMs) << k;
    } else {
      EXPECT_EQ(d.verdict, Verdict::kQueueDrop) << k;
    }
  }
  Decision later = m.Admit(1000 * kMs, 1250);
  ASSERT_EQ(later.verdict, Verdict::kForward);
  EXPECT_EQ(later.release, 1004 * kMs);
}

// Catches a loss probability applied wrongly (percent taken as fraction,
// loss in one model leaking into another) and non-reproducible runs.
TEST(LinkModel, RandomLossMatchesProbabilityAndSeed) {
  DirectionConfig c;
  c.loss = 0.01;
  LinkModel m1(c, 42), m2(c, 42);
  int lost = 0;
  for (int i = 0; i < 200000; ++i) {
    Decision d1 = m1.Admit(i * kUs, 1500), d2 = m2.Admit(i * kUs, 1500);
    ASSERT_EQ(d1.verdict, d2.verdict) << "same seed, different decision at " << i;
    lost += d1.verdict == Verdict::kLoss;
  }
  EXPECT_GT(lost, 1800);
  EXPECT_LT(lost, 2200);
}

// Catches Gilbert-Elliott loss that is not bursty (state ignored) or whose
// transitions are swapped: the long-run rate and the mean burst length
// follow from the two transition probabilities.
TEST(LinkModel, GilbertElliottLossComesInBursts) {
  DirectionConfig c;
  c.ge = {true, 0.01, 0.25, 0.0, 1.0};  // mean loss 0.01/0.26, bursts of 4
  LinkModel m(c, 7);
  int lost = 0, bursts = 0;
  bool prev = false;
  const int n = 400000;
  for (int i = 0; i < n; ++i) {
    bool l = m.Admit(i * kUs, 1000).verdict == Verdict::kBurstLoss;
    lost += l;
    bursts += l && !prev;
    prev = l;
  }
  double rate = static_cast<double>(lost) / n, mean_burst = static_cast<double>(lost) / bursts;
  EXPECT_NEAR(rate, 0.01 / 0.26, 0.004);
  EXPECT_NEAR(mean_burst, 4.0, 0.4);
}

// Catches jitter that reorders packets (TCP would see it as loss) or that
// is not applied at all. Sparse packets see the whole spread; dense ones
// keep their order, so each leaves no earlier than the one before.
TEST(LinkModel, JitterVariesDelayButKeepsOrder) {
  DirectionConfig c;
  c.delay = 10 * kMs;
  c.jitter = 5 * kMs;
  for (Nanos gap : {20 * kMs, 100 * kUs}) {
    LinkModel m(c, 3);
    Nanos prev = 0, min_extra = 1 << 30, max_extra = 0;
    for (int i = 0; i < 5000; ++i) {
      Nanos at = i * gap;
      Decision d = m.Admit(at, 1000);
      ASSERT_EQ(d.verdict, Verdict::kForward);
      ASSERT_GE(d.release, prev) << i;
      prev = d.release;
      min_extra = std::min(min_extra, d.release - at);
      max_extra = std::max(max_extra, d.release - at);
    }
    EXPECT_GE(min_extra, 5 * kMs);
    EXPECT_LE(max_extra, 15 * kMs);
    EXPECT_GT(max_extra, 14 * kMs) << gap;
    if (gap > 2 * c.jitter) {
      EXPECT_LT(min_extra, 6 * kMs);
    }
  }
}

// Catches a walk that jumps (per-packet noise instead of a drift), leaves
// its bounds, or reorders: consecutive packets 1 ms apart differ by at most
// the slope of one segment, and the whole range is visited.
TEST(LinkModel, WalkDriftsSmoothlyWithinItsBoundsAndKeepsOrder) {
  DirectionConfig c;
  c.delay = 50 * kMs;
  c.walk = 20 * kMs;
  c.walk_period = 500 * kMs;
  LinkModel m(c, 5);
  Nanos prev_release = 0, prev_extra = -1, lo = 1 << 30, hi = 0, largest_step = 0;
  for (int i = 0; i < 60000; ++i) {
    Nanos at = i * kMs;
    Decision d = m.Admit(at, 1000);
    ASSERT_EQ(d.verdict, Verdict::kForward);
    ASSERT_GE(d.release, prev_release) << i;
    prev_release = d.release;
    Nanos extra = d.release - at;
    if (prev_extra >= 0) largest_step = std::max(largest_step, std::abs(extra - prev_extra));
    prev_extra = extra;
    lo = std::min(lo, extra);
    hi = std::max(hi, extra);
  }
  EXPECT_GE(lo, 30 * kMs);
  EXPECT_LE(hi, 70 * kMs);
  EXPECT_LT(lo, 34 * kMs);
  EXPECT_GT(hi, 66 * kMs);
  EXPECT_LE(largest_step, 40 * kMs / 500 + kUs);  // at most 40 ms over one 500 ms segment
}

// Catches an outage that starts at the wrong time (from the clock's zero
// rather than the first packet), ends late, or drops outside its spell.
TEST(LinkModel, OutageLosesEveryPacketOfItsSpellOnly) {
  DirectionConfig c;
  c.outage_at = 100 * kMs;
  c.outage_for = 50 * kMs;
  LinkModel m(c, 1);
  const Nanos start = 7000 * kMs;
  for (int i = 0; i < 300; ++i) {
    Decision d = m.Admit(start + i * kMs, 1000);
    const bool in = i >= 100 && i < 150;
    EXPECT_EQ(d.verdict, in ? Verdict::kLoss : Verdict::kForward) << i;
  }
}

// Catches reordering that is counted but not done, or that drags the
// packets behind it along (no overtaking).
TEST(LinkModel, ReorderedPacketsAreOvertaken) {
  DirectionConfig c;
  c.delay = 5 * kMs;
  c.reorder = 0.1;
  c.reorder_gap = 1 * kMs;
  LinkModel m(c, 11);
  std::vector<Decision> out;
  for (int i = 0; i < 10000; ++i) out.push_back(m.Admit(i * 100 * kUs, 1000));
  int flagged = 0, overtaken = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].release, static_cast<Nanos>(i) * 100 * kUs + 5 * kMs + (out[i].reordered ? kMs : 0));
    flagged += out[i].reordered;
    if (out[i].reordered && i + 1 < out.size() && out[i + 1].release < out[i].release) ++overtaken;
  }
  EXPECT_NEAR(flagged, 1000, 120);
  EXPECT_GT(overtaken, flagged * 8 / 10);
}

}  // namespace
}  // namespace linkem
