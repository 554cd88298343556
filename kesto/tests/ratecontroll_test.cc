// Bandwidth estimator: golden traces through converging, tuning and
// balancing, the sample ring, and the division-by-zero guards.
#include <gtest/gtest.h>

#include <vector>

#include "kesto/ratecontroll.h"

namespace kesto {
namespace {

struct Step {
  uint32_t time;
  int64_t sendRate, recvRate;
  int loss;
  // expected after the run
  int state;
  int64_t ebw;
  int subState;
  bool descending;
};

// Feeds each sample, runs the estimator once and checks the result.
void runTrace(const std::vector<Step>& steps) {
  Bwe* b = BweCreateOriginal();
  ASSERT_NE(b, nullptr);
  int i = 0;
  for (const Step& s : steps) {
    StatSample sample;
    sample.time = s.time;
    sample.sendRate = s.sendRate;
    sample.recvRate = s.recvRate;
    sample.loss = s.loss;
    ASSERT_TRUE(PushStatSample(b, sample));
    EstimateBandwidth(b);
    EXPECT_EQ(b->state, s.state) << "step " << i;
    EXPECT_EQ(b->ebw, s.ebw) << "step " << i;
    EXPECT_EQ(b->subState, s.subState) << "step " << i;
    EXPECT_EQ(b->descending, s.descending) << "step " << i;
    ++i;
  }
  BweDestroy(b);
}

// Catches ramp, settle and balancing errors: doubling until four times the
// largest sent rate, balancing at maxRxr, a 10 % probe every 3 s while loss
// is at most 2, a failed probe held for 300 s, a loss burst backing down to
// the received rate and the return to the saved estimate.
TEST(Bwe, TraceRampThenBalancing) {
  runTrace({
      {1000, 1000000, 1000000, 0, 0, 2000000, 0, false},
      {2000, 2000000, 2000000, 0, 0, 4000000, 0, false},
      {3000, 3000000, 3000000, 0, 0, 8000000, 0, false},
      {4000, 3030303, 3000000, 10, 2, 3000000, 0, false},     // 16,000,000 / 3,030,303 > 3
      {5000, 3000000, 3000000, 0, 2, 3000000, 0, false},      // within 10 s
      {14000, 3003003, 3000000, 1, 2, 3300000, 1, false},     // probe up
      {16000, 3000000, 3000000, 0, 2, 3300000, 1, false},     // within 3 s
      {17000, 3200000, 3200000, 0, 2, 3630000, 1, false},     // probe holds
      {20000, 3015075, 3000000, 5, 2, 2983075, 0, false},     // failed probe: sent - 32,000
      {320000, 2222222, 2000000, 100, 2, 2000000, 2, false},  // loss burst
      {340000, 2900000, 2900000, 2, 2, 3000000, 0, false},    // back to savedEbw
  });
}

// Catches the descending path: heavy loss on the first sample holds the
// estimate at maxRxr until the sent rates come within 110 % of it, then
// tuning steps every 3 s and settles on loss.
TEST(Bwe, TraceDescendingThenTuning) {
  runTrace({
      {1000, 3333333, 1000000, 700, 0, 1000000, 0, true},
      {2000, 1222222, 1100000, 100, 0, 1100000, 0, true},  // 1,222,222 > 1,210,000
      {3000, 1157894, 1100000, 50, 1, 1155000, 0, true},   // maxRxr * 1.050
      {5000, 1150000, 1150000, 0, 1, 1155000, 0, true},    // 2 s: no step
      {6000, 1150000, 1150000, 2, 1, 1270500, 1, true},    // tuning up 1
      {9000, 1200000, 1200000, 0, 1, 1397550, 1, true},    // tuning up 2
      {12000, 1111111, 1100000, 10, 2, 1257795, 0, true},  // stop tuning 2: x 0.9
      {13000, 1111111, 1100000, 0, 2, 1257795, 0, true},
      {22000, 1255020, 1250000, 4, 2, 1257795, 0, true},  // hold: loss 3..50 changes nothing
  });
}

// Catches the delta-loss rule (dlr = 800 > 66 * 5 / 4) and the tuning down
// path, and the balancing hold rule around savedLoss * 6 / 5.
TEST(Bwe, TraceDeltaLossThenTuningDown) {
  runTrace({
      {1000, 1500000, 1400000, 66, 0, 1750000, 0, false},
      {2000, 2000000, 1500000, 250, 0, 1500000, 0, true},  // dlr 800: descending
      {3000, 1600000, 1520000, 50, 1, 1596000, 0, true},
      {6000, 1480000, 1450000, 20, 1, 1450000, 2, true},   // tuning down
      {9000, 1600000, 1500000, 60, 2, 1537000, 0, true},   // ebw x 1.060, saved loss 60
      {19000, 1500000, 1400000, 70, 2, 1537000, 0, true},  // 70 is not above 72
      {29000, 1400000, 1300000, 80, 2, 1300000, 2, true},  // above 72: back down
      {39000, 1400000, 1300000, 80, 2, 1300000, 2, true},  // 20 s interval
      {49000, 1400000, 1300000, 65, 2, 1300000, 2, true},  // still above saved 60
      {69000, 1400000, 1350000, 55, 2, 1537000, 0, true},  // back to savedEbw
  });
}

// Catches a converging path that loses almost everything and keeps
// doubling (seen with four channels on one emulated link: the path's first
// window lost 565 per mille, the next ones 857..997 at the doubled rates
// while the sender fell short of them). Neither "stop converging" test
// fires there: the slowest window lost heavily too, and the estimate never
// reaches three times the rate really sent; without the high-loss stop the
// estimate doubled past 2^31 - 1 within these samples. The newest window's
// loss above 600 now stops converging at the largest received rate, which
// the estimate then holds, and the advised estimate never exceeds twice the
// largest received rate.
TEST(Bwe, RunawayConvergingPathHoldsAtLargestReceivedRate) {
  struct Sample {
    int64_t sendRate;
    int loss;
  } samples[] = {
      {5242880, 565},  {2850815, 857},   {5701630, 900},   {11403260, 950},  {22806520, 980},  {45613040, 990},
      {91226080, 995}, {182452160, 997}, {364904320, 997}, {729808640, 997}, {889000000, 997}, {889000000, 997},
  };
  Bwe* b = BweCreateOriginal();
  ASSERT_NE(b, nullptr);
  uint32_t t = 1000;
  for (const Sample& x : samples) {
    StatSample s;
    s.time = t;
    s.sendRate = x.sendRate;
    s.loss = x.loss;
    s.recvRate = x.sendRate * (1000 - x.loss) / 1000;
    ASSERT_TRUE(PushStatSample(b, s));
    EstimateBandwidth(b);
    SCOPED_TRACE(t);
    if (t == 1000) {
      EXPECT_EQ(b->ebw, 2280652 * 5 / 4);  // the one-sample rule, unchanged
      EXPECT_FALSE(b->descending);
    } else {
      EXPECT_TRUE(b->descending);
      EXPECT_NE(b->state, kBweBalancing);
      EXPECT_EQ(b->ebw, b->maxRxr);  // 2,280,652, at the end 889,000,000 x 3 / 1000
    }
    EXPECT_LE(BweEstimate(b), 2 * b->maxRxr);
    t += 1000;
  }
  BweDestroy(b);
}

// Catches an advised estimate above twice the largest received rate (a
// sender that cannot follow the ramp is told ever larger rates).
TEST(Bwe, AdvisedEstimateAtMostTwiceLargestReceived) {
  Bwe* b = BweCreateOriginal();
  struct Case {
    int64_t ebw, maxRxr, advised;
  } cases[] = {{8000000, 3000000, 6000000}, {6000000, 3000000, 6000000}, {2000000, 3000000, 2000000}, {5000, 0, 5000}};
  for (const Case& c : cases) {
    b->ebw = c.ebw;
    b->maxRxr = c.maxRxr;
    EXPECT_EQ(BweEstimate(b), c.advised) << c.ebw << "/" << c.maxRxr;
  }
  BweDestroy(b);
}

// Catches the ring dropping the newest instead of the oldest, and maxRxr
// forgetting a value that left the ring.
TEST(Bwe, RingKeepsNewest64) {
  Bwe* b = BweCreateOriginal();
  for (int i = 0; i < 70; ++i) {
    StatSample s;
    s.time = static_cast<uint32_t>(i);
    s.recvRate = i == 0 ? 9999999 : i;
    ASSERT_TRUE(PushStatSample(b, s));
  }
  EXPECT_EQ(b->count, 64);
  EXPECT_EQ(b->samples[0].time, 6u);
  EXPECT_EQ(b->samples[63].time, 69u);
  EXPECT_TRUE(b->samples[63].used);
  EXPECT_EQ(b->maxRxr, 9999999);
  BweDestroy(b);
  BweDestroy(nullptr);
}

// Catches divisions by zero: a window where nothing arrived but datagrams
// were lost gives no sample, and a probe with a sent rate of 0 gives no
// result.
TEST(Bwe, NoDivisionByZero) {
  StatSample s;
  EXPECT_FALSE(MakeStatSample(1000, 0, 0, 5, 0, &s));
  ASSERT_TRUE(MakeStatSample(1000, 0, 0, 0, 0, &s));
  EXPECT_EQ(s.loss, 0);
  ASSERT_TRUE(MakeStatSample(1000, 900000, 90, 10, 7, &s));
  EXPECT_EQ(s.loss, 100);
  EXPECT_EQ(s.sendRate, 1000000);
  EXPECT_EQ(s.sbr, 7);

  Bwe* b = BweCreateOriginal();
  StatSample lost;
  lost.loss = 1000;
  EXPECT_FALSE(PushStatSample(b, lost));
  EXPECT_EQ(b->count, 0);
  b->state = kBweBalancing;
  b->subState = kBweProbingUp;
  b->balanceInterval = 3000;
  b->ebw = 1000000;
  StatSample zero;
  zero.time = 1000;
  ASSERT_TRUE(PushStatSample(b, zero));
  zero.time = 5000;
  zero.loss = 500;
  ASSERT_TRUE(PushStatSample(b, zero));
  EstimateBandwidth(b);
  EXPECT_EQ(b->ebw, 1000000);
  EXPECT_EQ(b->subState, kBweProbingUp);
  EXPECT_EQ(b->balanceTime, 5000u);
  // Converging with sent rates of 0 neither divides nor settles.
  Bwe* c = BweCreateOriginal();
  StatSample z;
  for (uint32_t t : {1000u, 2000u, 3000u}) {
    z.time = t;
    ASSERT_TRUE(PushStatSample(c, z));
    EstimateBandwidth(c);
  }
  EXPECT_EQ(c->state, kBweConverging);
  BweDestroy(b);
  BweDestroy(c);
}

// Catches a sort that is not largest-first.
TEST(Bwe, SortLargestFirst) {
  StatSample s[5];
  int64_t rates[5] = {3, 9, 1, 9, 4};
  for (int i = 0; i < 5; ++i) {
    s[i].sendRate = rates[i];
    s[i].loss = 10 - i;
  }
  StatSampleSort(s, 5, SampleKey::kSendRate);
  EXPECT_EQ(s[0].sendRate, 9);
  EXPECT_EQ(s[1].sendRate, 9);
  EXPECT_EQ(s[4].sendRate, 1);
  StatSampleSort(s, 5, SampleKey::kLoss);
  EXPECT_EQ(s[0].loss, 10);
  EXPECT_EQ(s[4].loss, 6);
}

}  // namespace
}  // namespace kesto
