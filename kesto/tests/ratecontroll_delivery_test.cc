// Delivery estimator: a trace through the ramp and the steady state (the
// link's own loss against the loss of sending above the link), the window
// length it asks for and the ramp's early judgement of a window.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "kesto/ratecontroll.h"

namespace kesto {
namespace {

struct Step {
  const char* what;
  uint32_t time;
  int64_t recvRate;
  int loss;  // per mille; the sample's sent rate follows from both
  // expected after the run
  int state;
  int64_t ebw;
  int linkLoss;
  int queueMs = -1;  // the queue at the window's end; -1 unknown
  int sbr = 0;       // the sender's rate tag at the window's end; 0 none
};

// Runs `b` on each step's window and checks it after each.
void runSteps(Bwe* b, const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    StatSample sample;
    ASSERT_TRUE(MakeStatSample(s.time, s.recvRate, 1000 - s.loss, s.loss, s.sbr, &sample));
    sample.queueMs = s.queueMs;
    ASSERT_TRUE(PushStatSample(b, sample));
    EstimateBandwidth(b);
    EXPECT_EQ(b->state, s.state);
    EXPECT_EQ(b->ebw, s.ebw);
    EXPECT_EQ(b->linkLoss, s.linkLoss);
  }
}

void runTrace(const std::vector<Step>& steps, int rttMs = 0, int64_t fairShare = 0) {
  Bwe* b = BweCreate();
  ASSERT_NE(b, nullptr);
  b->rttMs = rttMs;
  b->fairShare = fairShare;
  runSteps(b, steps);
  BweDestroy(b);
}

// runTrace of `start` and then each of `lasts` in turn, one trace each.
void runEachAfter(const std::vector<Step>& start, const std::vector<Step>& lasts) {
  for (const Step& last : lasts) {
    SCOPED_TRACE(last.what);
    std::vector<Step> steps = start;
    steps.push_back(last);
    runTrace(steps);
  }
}

// A link that carries 9,000,000 B/s and loses 10 per mille on its own.
// Catches a steady state that settles above the link (the loss of sending
// above it taken for the link's: the estimate must come down to what was
// received, grown back by the link's own loss), one that a window of random
// loss at a rate the link carried pulls below the link, a ramp that stops
// at a window that lost more by chance but still delivered its step, a
// rise of the link's own loss taken for congestion again and again, and an
// estimate that stays down once the excess loss is gone.
TEST(DeliveryBwe, RampThenSteadyOnALossyLink) {
  runTrace({
      {"first window: the link's loss, half as much again", 300, 1980000, 10, 0, 3000000, 10},
      {"ramp step", 600, 2970000, 10, 0, 4500000, 10},
      // 30 per mille, but 4,365,000 delivered is more than 1.35 x 2,970,000.
      {"chance loss in the ramp", 900, 4365000, 30, 0, 6750000, 10},
      {"ramp step", 1200, 6682500, 10, 0, 10125000, 10},
      // Sent 10,125,000, the link delivers 8,910,000: 9,000,000 x 98 %.
      {"above the link: the ramp ends", 1500, 8910000, 120, 2, 8820000, 10},
      {"steady, clean 1", 2500, 8731800, 10, 2, 8820000, 10},
      {"random loss at a rate the link carried: held", 3500, 8467200, 40, 2, 8820000, 10},
      {"clean 1", 4500, 8731800, 10, 2, 8820000, 10},
      {"clean 2: probe 2 % up", 5500, 8731800, 10, 2, 8996400, 10},
      {"probe carried, clean 1", 6500, 8906436, 10, 2, 8996400, 10},
      {"clean 2: probe again", 7500, 8906436, 10, 2, 9176328, 10},
      // Sent 9,176,107 against 9,000,000: 29 per mille, above 10 + 12.
      {"probe above the link: down to the received rate", 8500, 8910000, 29, 2, 8820000, 10},
      {"at the received rate and still losing: the link's own loss", 9500, 8555400, 30, 2, 8820000, 30},
      {"that loss no longer counts as excess", 10500, 8555400, 30, 2, 8820000, 30},
      // Another flow takes part of the link: 80 per mille at the same rate.
      {"excess at a rate carried before: one window is held", 11500, 8114400, 80, 2, 8820000, 30},
      {"the second in a row comes down", 12500, 8114400, 80, 2, 8198052, 30},
      // The other flow left: halfway back to 98 % of the 9,000,000 a probe found.
      {"clean after it: halfway back", 13500, 7952110, 30, 2, 8509026, 30},
      {"halfway again", 14500, 8253755, 30, 2, 8664513, 30},
      {"and again", 15000, 8404577, 30, 2, 8742256, 30},
      {"within 1 %: there", 15500, 8480000, 30, 2, 8820000, 30},
      // Then the probes as before (halving alone never got there).
      {"clean 1", 16000, 8555400, 30, 2, 8820000, 30},
      {"clean 2: probe", 16500, 8555400, 30, 2, 8996400, 30},
  });
}

// Catches an estimate far below the link that climbs back by 2 % every
// few seconds (a ramp cut short by a receiver that stalled, seen on
// loopback: held at 39 MB/s where 250 MB/s arrive): probes come every two clean windows and
// grow once the link carries them, and three carried in a row start the
// ramp again (short windows, half as much again each), which ends as the
// first one did.
TEST(DeliveryBwe, ProbesCarriedRampAgain) {
  runTrace({
      {"first window loses 400 per mille: 98 % of what arrived", 300, 1000000, 400, 2, 980000, -1},
      {"clean 1", 1300, 980000, 0, 2, 980000, 0},
      {"clean 2: probe 2 %", 2300, 980000, 0, 2, 999600, 0},
      {"carried 1", 3300, 999600, 0, 2, 999600, 0},
      {"probe 2 %", 4300, 999600, 0, 2, 1019592, 0},
      {"carried 2", 5300, 1019592, 0, 2, 1019592, 0},
      {"probe 4 %", 6300, 1019592, 0, 2, 1060375, 0},
      {"carried 3: ramp again", 7300, 1060375, 0, 0, 1060375, 0},
      // From a rate the link carried: half as much again, even with no queue.
      {"ramp step", 7600, 1060375, 0, 0, 1590562, 0, 0},
      {"ramp step", 7900, 1590562, 0, 0, 2385843, 0, 0},
      {"above the link: 98 % of 2,000,000", 8200, 2000000, 160, 2, 1960000, 0},
  });
}

// Catches a start rate above the link that keeps ramping, and a sender
// that falls short of the estimate being told ever larger rates.
TEST(DeliveryBwe, StartAboveTheLinkAndSenderShortOfTheEstimate) {
  runTrace({
      {"first window loses 400 per mille: 98 % of what arrived", 300, 600000, 400, 2, 588000, -1},
      {"clean, learns the loss", 1300, 588000, 0, 2, 588000, 0},
  });
  runTrace({
      {"first window", 300, 1000000, 0, 0, 1500000, 0},
      // The sender reached 1,000,000 again, not 1,500,000: grow from 1.2 x
      // what it sent.
      {"sender short", 600, 1000000, 0, 0, 1800000, 0},
  });
}

// A link of 4,455,000 B/s without loss of its own and with a queue of one
// long round trip. Catches a ramp whose last step runs on until the queue
// overflows (a queue of more than 15 ms at a window's end ends it, and the
// cut sends below the link by the queue's length for a window so that the
// queue empties), a return that creeps back after the queue is empty, a
// probe past the link found only by the drops of a full queue, an end of a
// transfer (a sender with next to nothing left to send, in bursts) whose
// loss cuts the estimate to a trickle, and a sender at a third of the
// estimate that keeps losing a third of it (a receiver that cannot keep
// up) that is never cut.
TEST(DeliveryBwe, QueueEndsTheRampAndProbesBeforeDrops) {
  runTrace({
      {"first window, no queue: doubles", 300, 1980000, 0, 0, 3960000, 0, 0},
      {"a queue of 6 ms: the link is near, half as much again", 450, 3960000, 0, 0, 5940000, 0, 6},
      // Sent 5,940,000, the link carries 4,455,000, and the queue grew to
      // 20 ms: 98 % of the link, less 2 % to drain.
      {"queue at the window's end: the ramp ends", 900, 4455000, 0, 2, 4278582, 0, 20},
      {"queue empty: 98 % of the link at once", 1900, 4278582, 0, 2, 4365900, 0, 2},
      {"clean 1", 2900, 4365900, 0, 2, 4365900, 0, 0},
      {"clean 2: probe 2 %", 3900, 4365900, 0, 2, 4453218, 0, 0},
      {"the probe built 18 ms of queue, no loss: down and drain", 4900, 4455000, 0, 2, 4287313, 0, 18},
      // Sent 428,571 of an estimate of 4,287,313, 300 per mille lost.
      {"a sender with next to nothing to send: held", 5900, 300000, 300, 2, 4287313, 0},
      {"queue unknown: the drain ends by the halfway rule", 6900, 4287313, 0, 2, 4326606, 0},
      // Sent 1,428,571 of 4,326,606 and lost 300 per mille of it, at a rate
      // the link carried before: held once, then down to what arrived.
      {"a third of the estimate, a third lost: held once", 7900, 1000000, 300, 2, 4326606, 0},
      {"the second in a row: down", 8900, 1000000, 300, 2, 980000, 0},
  });
  runTrace({
      {"the start rate already queues: the ramp ends at the start", 300, 1000000, 0, 2, 940800, -1, 40},
  });
}

// A link that carries 9,000,000 B/s and loses 10 per mille on its own.
// Catches a ramp that keeps the half step far below the link (the queue
// empty, the loss the link's own: it doubles), one that keeps doubling once
// a queue shows or a window loses more than the link's loss (it goes on by
// half, to the end of the ramp), and a doubling on a window whose queue is
// not known yet.
TEST(DeliveryBwe, RampDoublesFarBelowTheLink) {
  runTrace({
      {"no queue: doubles", 300, 1980000, 10, 0, 4000000, 10, 0},
      {"1 ms of queue: doubles", 450, 3960000, 10, 0, 8000000, 10, 1},
      {"7 ms of queue: half as much again", 600, 7920000, 10, 0, 12000000, 10, 7},
      // Sent 12,000,000, 8,910,000 arrived: 98 % of 9,000,000, less 2 %.
      {"20 ms of queue: the ramp ends", 750, 8910000, 258, 2, 8643600, 10, 20},
  });
  runTrace({
      {"no queue: doubles", 300, 1980000, 10, 0, 4000000, 10, 0},
      // 40 per mille, but 3,840,000 is more than 1.35 x 1,980,000.
      {"chance loss: half as much again", 450, 3840000, 40, 0, 6000000, 10, 0},
      {"no queue, no excess: still by half", 600, 5940000, 10, 0, 9000000, 10, 0},
  });
  runTrace({
      {"queue not known: half as much again", 300, 1980000, 10, 0, 3000000, 10, -1},
      {"no queue: doubles", 450, 2970000, 10, 0, 6000000, 10, 0},
  });
}

// Sixteen sessions that share one estimate on a link that carries
// 11,700,000 B/s: their windows close at different times, so that the
// lower median of their queue readings stays under the limit after the link
// is full. Catches a ramp that steps on from a window that delivered no more
// than the one before while its senders had taken the step and a queue
// showed (the step past the link then overflowed the queue): that window
// ends the ramp. The ramp goes on when the queue is not there yet, when the
// senders still sent the rate before (the advice had not reached them), and
// when the step delivered.
TEST(DeliveryBwe, RampEndsOnAStepThatDeliveredNoMore) {
  const std::vector<Step> start = {
      {"no queue: doubles", 300, 6000000, 0, 0, 12000000, 0, 0, 5240000},
      {"delivered 1.65 x: doubles from 1.2 x what was sent", 600, 9900000, 0, 0, 23760000, 0, 0, 12000000},
  };
  runEachAfter(
      start,
      {
          // 98 % of 11,700,000, less 6 per mille to drain the queue.
          {"told 23,760,000, delivered 1.18 x, 6 ms of queue: the ramp ends", 800, 11700000, 0, 2, 11397204, 0, 6,
           23760000},
          {"no queue yet: doubles", 800, 11700000, 0, 0, 28080000, 0, 3, 23760000},
          {"the senders still at the rate before: half as much again", 800, 11700000, 0, 0, 21060000, 0, 6, 9900000},
          {"the step delivered 1.26 x: half as much again", 800, 12500000, 0, 0, 22500000, 0, 6, 23760000},
      });
}

// Catches a ramp that ends on a window which delivered less than the one
// before it (a shared estimate's window closed early on a few datagrams)
// and leaves the estimate there: the first window whose queue has drained
// brings it back to 98 % of what the window before delivered, not of the
// ending window's rate.
TEST(DeliveryBwe, RampEndComesBackToWhatTheWindowBeforeDelivered) {
  runTrace({
      {"no queue: doubles", 300, 6000000, 0, 0, 12000000, 0, 0, 5240000},
      {"delivered 1.65 x: doubles from 1.2 x what was sent", 600, 9900000, 0, 0, 23760000, 0, 0, 12000000},
      // 98 % of 8,400,000, less 37 per mille to drain.
      {"a short window, 37 ms of queue: the ramp ends", 800, 8400000, 50, 2, 7927416, 0, 37, 23760000},
      {"queue drained: 98 % of the 9,900,000 the window before delivered", 2000, 7900000, 0, 2, 9702000, 0, 0, 7927416},
  });
}

// A session that starts beside fifteen others into a queue they keep
// full. Catches a loss of a third or more taken for the link's own because
// it went on at the rate a cut set: the session then held and probed while
// the others came down to nothing. Above 150 per mille the loss stays the
// session's: held once, as any excess at a rate carried, then down.
TEST(DeliveryBwe, LossOfAThirdIsNeverTheLinksOwn) {
  runTrace({
      {"the first window loses 313 per mille: the ramp ends at the start", 300, 2620000, 313, 2, 2567600, -1, 0},
      {"450 per mille at the cut's rate: held once", 1400, 1350000, 450, 2, 2567600, -1, 4},
      {"again: down to what arrived", 2400, 1350000, 450, 2, 1323000, -1, 4},
  });
}

// Catches a ramp that ends on the late reads of a receiving host that
// stalled: half as much arrived as in the window before though the
// senders were told twice as much, and the queue read 115 ms where the link holds 50.
// The ramp holds its rate for one window; a queue at the next, with more
// arriving, ends it at what arrived then; a second stall in a row ends it
// too, and so does a queue with excess loss.
TEST(DeliveryBwe, RampHoldsOnceOnAStalledReceiver) {
  const std::vector<Step> start = {
      {"no queue: doubles", 300, 6000000, 0, 0, 12000000, 0, 0, 5240000},
      {"delivered 1.65 x: doubles from 1.2 x what was sent", 600, 9900000, 0, 0, 23760000, 0, 0, 12000000},
      {"less arrived, 115 ms of queue: held", 800, 4900000, 0, 0, 23760000, 0, 115, 23760000},
  };
  runEachAfter(start,
               {
                   // 98 % of 11,700,000, less 3 % to drain.
                   {"more arrived, 30 ms of queue: the ramp ends", 1000, 11700000, 0, 2, 11122020, 0, 30, 23760000},
                   // 98 % of 4,000,000, less 11.5 % to drain.
                   {"a stall again: the ramp ends", 1000, 4000000, 0, 2, 3469200, 0, 115, 23760000},
               });
  runTrace({
      {"no queue: doubles", 300, 6000000, 0, 0, 12000000, 0, 0, 5240000},
      {"delivered 1.65 x: doubles from 1.2 x what was sent", 600, 9900000, 0, 0, 23760000, 0, 0, 12000000},
      // 98 % of 4,900,000, less 11.5 % to drain.
      {"less arrived with excess loss and a queue: the ramp ends", 800, 4900000, 100, 2, 4249770, 0, 115, 23760000},
  });
}

// On a link that carries 9,000,000 B/s without loss of its own: the steady
// state at 98 % of it, then a window that reads a queue of 20 ms and is cut;
// `after` follows.
std::vector<Step> afterACutFor20Ms(std::vector<Step> after) {
  std::vector<Step> steps = {
      {"first window loses 400 per mille: 98 % of what arrived", 300, 9000000, 400, 2, 8820000, -1},
      {"clean 1", 1300, 8820000, 0, 2, 8820000, 0, 0},
      // 98 % of 8,820,000 less 2 % to drain.
      {"the delay reads 20 ms: a cut", 2300, 8820000, 0, 2, 8470728, 0, 20},
  };
  steps.insert(steps.end(), after.begin(), after.end());
  return steps;
}

// A link that carries 9,000,000 B/s without loss of its own, whose delay
// drifts. Catches a steady state that a delay reading as queue ratchets
// below the rate the link delivered (each reading of 15 ms or more cut
// from the last cut, the rate the link carried lowered each time), one
// that a drift that stays cuts again and again (after a cut that did not
// empty it, readings count above the delay that stayed), and one that no
// longer comes down for a queue its own probe builds: a cut for a queue
// that did not drain while the loss stayed the link's own goes halfway back
// and leaves the rate the link carried as it was; a queue that drained was
// the session's.
TEST(DeliveryBwe, DelayThatStaysIsNotQueue) {
  runTrace(afterACutFor20Ms({
      {"it stayed, the loss the link's own: halfway back", 3300, 8470728, 0, 2, 8645364, 0, 18},
      // The rate the link carried is still 9,000,000: halfway up to 98 % of it.
      {"30 ms: 15 above the 15 that stayed, no cut: halfway up", 4300, 8645364, 0, 2, 8732682, 0, 30},
      {"25 ms: within 1 %: there", 5300, 8732682, 0, 2, 8820000, 0, 25},
      {"the delay falls (the path's to 10 ms): clean 1", 6300, 8820000, 0, 2, 8820000, 0, 4},
      {"the path's to 5 ms: clean 2: probe 2 %", 7300, 8820000, 0, 2, 8996400, 0, 2},
      // 98 % of 9,000,000 less 1.6 % to drain.
      {"the probe's own queue, 16 ms above the path's: a cut", 8300, 9000000, 0, 2, 8678880, 0, 21},
      {"it drained: 98 % of the link at once", 9300, 8678880, 0, 2, 8820000, 0, 2},
  }));
}

// Catches a queue that grew after a cut taken for a delay that stayed
// (halfway back, while other sessions fill the queue): a reading more than
// 15 ms above the cut's is a queue again, and the estimate comes down to
// what arrived less its length.
TEST(DeliveryBwe, AQueueThatGrowsAfterACutIsNoDelay) {
  runTrace(afterACutFor20Ms({
      // 98 % of 8,470,728 less 3.6 % to drain.
      {"36 ms: a cut again", 3300, 8470728, 0, 2, 8002465, 0, 36},
      {"52 ms: more than 15 above the 36 it left: a cut again", 4300, 8002465, 0, 2, 7434609, 0, 52},
  }));
}

// The queue reading that a cut left standing while the loss stayed the
// link's own is the path's delay, up to a quarter of the round trip (15 ms
// at least), and it falls by 5 ms a window at most towards lower readings.
// Catches a limit that ignores the delay that stayed (a drift cut again and
// again), one without a bound (sessions that keep a queue up between them
// would let it overflow), and one that forgets the drift at the first low
// reading or never follows it down.
TEST(DeliveryBwe, DelayThatStayedRaisesTheQueueLimit) {
  struct Case {
    const char* what;
    int rtt;
    int stayed;                 // ms: the reading after the cut (of 4 ms more)
    std::vector<int> readings;  // ms: the windows after that one
    int pathDelay;              // expected after them
    bool cut;                   // the last reading cut
  } cases[] = {
      {"15 ms at least", 0, 18, {30}, 15, false},
      {"15 above it cuts", 0, 18, {31}, 15, true},
      {"the reading that stayed", 100, 18, {33}, 18, false},
      {"a quarter of the round trip", 100, 40, {40}, 25, false},
      {"above it", 100, 40, {41}, 25, true},
      {"follows a lower reading by 5 ms", 100, 40, {12}, 20, false},
      {"down to it", 100, 40, {12, 0, 12}, 12, false},
      {"and the limit with it", 100, 40, {12, 0, 12, 28}, 12, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bwe* b = BweCreate();
    ASSERT_NE(b, nullptr);
    b->rttMs = c.rtt;
    std::vector<int> queues = {-1, 0, c.stayed + 4, c.stayed};
    queues.insert(queues.end(), c.readings.begin(), c.readings.end());
    uint32_t t = 300;
    bool cut = false;
    for (size_t i = 0; i < queues.size(); ++i, t += 1000) {
      StatSample sample;
      ASSERT_TRUE(MakeStatSample(t, i == 0 ? 9000000 : b->ebw, i == 0 ? 600 : 1000, i == 0 ? 400 : 0, 0, &sample));
      sample.queueMs = queues[i];
      ASSERT_TRUE(PushStatSample(b, sample));
      const int64_t before = b->ebw;
      EstimateBandwidth(b);
      cut = b->ebw < before;
    }
    EXPECT_EQ(b->pathDelayMs, c.pathDelay);
    EXPECT_EQ(cut, c.cut);
    // The early close of a window counts above the path's delay too (after
    // a cut, above what the cut left to drain as well).
    EXPECT_EQ(BweRampQueued(b, c.pathDelay + 16), !c.cut);
    EXPECT_FALSE(BweRampQueued(b, c.pathDelay + 15));
    BweDestroy(b);
  }
}

// Catches probes in proportion to the estimate alone (sessions behind one
// bottleneck then keep the ratio of their rates), and an added step that
// shrinks with a low estimate (a session that settled at a sixteenth of the
// link then climbs slower than the others, and the shares stay uneven): a
// probe adds 16 datagrams per round trip (a round trip of 10 ms at least)
// to its 2 %, at most the estimate again.
TEST(DeliveryBwe, ProbeAddsDatagramsPerRoundTrip) {
  struct Case {
    const char* what;
    int rtt;
    int64_t received;  // in the first window, which loses 400 per mille
    int64_t probed;
  } cases[] = {
      {"no round trip known: 2 %", 0, 4000000, 3998400},
      {"50 ms", 50, 4000000, 3998400 + 317440},
      {"1 ms counts as 10 ms", 1, 4000000, 3998400 + 1587200},
      {"200 ms", 200, 4000000, 3998400 + 79360},
      {"a sixteenth of 100 Mbit/s at 50 ms: the same step", 50, 745000, 744702 + 317440},
      {"below 16 datagrams a round trip: doubles", 50, 200000, 199920 + 196000},
      {"200 ms, low: the same step", 200, 200000, 199920 + 79360},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t ebw = c.received * 98 / 100;
    runTrace(
        {
            {"first window loses 400 per mille: 98 % of what arrived", 300, c.received, 400, 2, ebw, -1},
            {"clean 1", 1300, ebw, 0, 2, ebw, 0},
            {"clean 2: probe", 2300, ebw, 0, 2, c.probed, 0},
        },
        c.rtt);
  }
}

// Catches windows of the wrong length: short while ramping (150 ms, or the
// round trip and 100 ms), the path's own in the steady state and for the original
// machine.
TEST(DeliveryBwe, WindowLength) {
  Bwe* ramping = BweCreate();
  Bwe* steady = BweCreate();
  Bwe* original = BweCreateOriginal();
  steady->state = kBweBalancing;
  struct Case {
    const Bwe* b;
    int statWindow, rtt;
    uint32_t ms;
  } cases[] = {{ramping, 1000, 0, 150},   {ramping, 1000, 50, 150},   {ramping, 1000, 100, 200},
               {ramping, 1000, 200, 300}, {ramping, 1000, 900, 1000}, {ramping, 120, 0, 120},
               {steady, 1000, 50, 1000},  {original, 1000, 50, 1000}, {nullptr, 1000, 50, 1000}};
  for (const Case& c : cases) {
    EXPECT_EQ(BweWindowMs(c.b, c.statWindow, c.rtt), c.ms) << c.statWindow << "/" << c.rtt;
  }
  BweDestroy(ramping);
  BweDestroy(steady);
  BweDestroy(original);
}

// Catches a ramp window judged on too few datagrams, or at the wrong loss:
// above 150 per mille before any sample, above the link's loss plus its
// margin after; never in the steady state or for the original machine.
TEST(DeliveryBwe, RampJudgesAWindowEarly) {
  Bwe* fresh = BweCreate();
  Bwe* ramped = BweCreate();
  StatSample s;
  ASSERT_TRUE(MakeStatSample(300, 1000000, 990, 10, 0, &s));
  ASSERT_TRUE(PushStatSample(ramped, s));
  EstimateBandwidth(ramped);
  ASSERT_EQ(ramped->linkLoss, 10);
  Bwe* steady = BweCreate();
  steady->state = kBweBalancing;
  Bwe* original = BweCreateOriginal();
  struct Case {
    const char* what;
    const Bwe* b;
    int64_t packets, lost;
    bool over;
  } cases[] = {
      {"first window, 151 per mille", fresh, 1698, 302, true},
      {"first window, 150 per mille", fresh, 1700, 300, false},
      {"first window, 600 datagrams, 151 per mille", fresh, 509, 91, true},
      {"too few datagrams", fresh, 300, 299, false},
      {"10 + 12 per mille", ramped, 1956, 44, false},
      {"above it", ramped, 1954, 46, true},
      {"steady", steady, 1000, 1000, false},
      {"original", original, 1000, 1000, false},
  };
  for (const Case& c : cases) EXPECT_EQ(BweRampOverLink(c.b, c.packets, c.lost), c.over) << c.what;
  for (Bwe* b : {fresh, ramped, steady, original}) BweDestroy(b);
}

// Catches a steady state that keeps a window of its old rate running on a
// queue that stands (sessions from other peers that start beside it fill a
// queue of one round trip within a fraction of a second, while its window
// runs a second: traced with sixteen uploads from sixteen addresses, 15 %
// of the window after the first one's ramp lost), and one that closes the
// window after a cut early for the queue the cut is draining (that window
// shows whether it drained).
TEST(DeliveryBwe, AQueueThatStandsClosesTheWindow) {
  struct Case {
    const char* what;
    std::vector<int> queues;  // ms: the windows before, in the steady state after the first
    int reading;              // ms: the window's queue so far
    bool closes;
  } cases[] = {
      {"ramping: 16 ms", {}, 16, true},
      {"ramping: 15 ms", {}, 15, false},
      {"holding: 16 ms", {-1, 0}, 16, true},
      {"holding: 15 ms", {-1, 0}, 15, false},
      {"after the ramp's cut: 30 ms", {-1}, 30, false},
      {"after the ramp's cut: 31 ms", {-1}, 31, true},
      {"after a cut for 30 ms: 45 ms", {-1, 0, 30}, 45, false},
      {"after a cut for 30 ms: 46 ms", {-1, 0, 30}, 46, true},
      {"it drained: holding again", {-1, 0, 30, 0}, 16, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bwe* b = BweCreate();
    ASSERT_NE(b, nullptr);
    uint32_t t = 300;
    for (size_t i = 0; i < c.queues.size(); ++i, t += 1000) {
      StatSample sample;
      ASSERT_TRUE(MakeStatSample(t, i == 0 ? 9000000 : b->ebw, i == 0 ? 600 : 1000, i == 0 ? 400 : 0, 0, &sample));
      sample.queueMs = c.queues[i];
      ASSERT_TRUE(PushStatSample(b, sample));
      EstimateBandwidth(b);
    }
    EXPECT_EQ(BweRampQueued(b, c.reading), c.closes);
    BweDestroy(b);
  }
  Bwe* original = BweCreateOriginal();
  EXPECT_FALSE(BweRampQueued(original, 100));
  BweDestroy(original);
}

// Catches an estimate that stays where it settled after a session beside it
// at the same bottleneck ended (its share is free, but probes take many
// seconds to find it), a ramp again that changes the estimate by itself,
// and one that touches the original machine or a ramp under way.
TEST(DeliveryBwe, RampAgainWhenCapacityMayHaveFreed) {
  struct Case {
    const char* what;
    bool original;
    int samplesBefore;  // 1: still ramping; 2: the second ended the ramp
    bool ramps;         // BweRampAgain starts a ramp
  } cases[] = {
      {"steady delivery estimator", false, 2, true},
      {"delivery estimator still ramping", false, 1, false},
      {"original machine", true, 2, false},
  };
  const StatSample samples[] = {// 1.98 MB/s at the link's 1 % (the ramp goes on), then 2 MB/s at 12 %
                                // (no more delivered: above the link, the ramp ends).
                                {300, 0, 1980000, 10},
                                {600, 0, 2000000, 120}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bwe* b = c.original ? BweCreateOriginal() : BweCreate();
    ASSERT_NE(b, nullptr);
    for (int i = 0; i < c.samplesBefore; ++i) {
      StatSample s;
      ASSERT_TRUE(MakeStatSample(samples[i].time, samples[i].recvRate, 1000 - samples[i].loss, samples[i].loss, 0, &s));
      s.queueMs = 0;
      ASSERT_TRUE(PushStatSample(b, s));
      EstimateBandwidth(b);
    }
    const int state = b->state;
    const int64_t ebw = b->ebw;
    BweRampAgain(b);
    EXPECT_EQ(b->ebw, ebw) << "the estimate itself stays";
    EXPECT_EQ(b->state, c.ramps ? kBweConverging : state);
    if (c.ramps) {
      // A clean window at the estimate: half as much again (the link may be
      // near), from what was sent.
      StatSample s;
      ASSERT_TRUE(MakeStatSample(1700, ebw * 99 / 100, 990, 10, 0, &s));
      s.queueMs = 0;
      ASSERT_TRUE(PushStatSample(b, s));
      EstimateBandwidth(b);
      EXPECT_EQ(b->state, kBweConverging);
      EXPECT_EQ(b->ebw, std::min(ebw, s.sendRate * 6 / 5) * 3 / 2);
    }
    BweDestroy(b);
  }
}

// Catches sessions that cut together at one bottleneck and each come back
// to what it carried before, so that their shares keep the ratio they
// started with (five to one, seen for a whole transfer): one well above its
// even share of what the sessions beside it receive comes back a fifth
// lower, never below a quarter above that share, one well below it a
// quarter higher, never above three quarters of it, and one near its share
// or without one as before.
TEST(DeliveryBwe, AnEstimateFarFromItsShareComesBackNearer) {
  const std::vector<Step> toCut = {
      {"ramp, no queue", 300, 1000000, 0, 0, 2000000, 0, 0},
      {"a queue of 40 ms ends the ramp", 600, 2000000, 0, 2, 1881600, 0, 40},
      {"drained: just under the link", 1600, 1881600, 0, 2, 1960000, 0, 0},
      {"a queue of 30 ms: cut", 2600, 1960000, 0, 2, 1863176, 0, 30},
  };
  struct Case {
    const char* what;
    int64_t fairShare;
    int64_t ebw;  // after the window that shows the cut drained
  } cases[] = {
      {"no share known: back to just under what it carried", 0, 1920800},
      {"near its share", 1700000, 1920800},
      {"twice its share: a fifth lower", 1000000, 1536640},
      {"a third above its share: down to a quarter above it", 1400000, 1715000},
      {"half its share: a quarter higher", 4000000, 2401000},
      {"two thirds of its share: up to three quarters of it", 2800000, 2058000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Step> steps = toCut;
    steps.push_back({"the queue drained", 3600, 1863176, 0, 2, c.ebw, 0, 0});
    steps.push_back({"clean at the new estimate", 4600, c.ebw, 0, 2, c.ebw, 0, 0});
    runTrace(steps, 0, c.fairShare);
  }
}

// Catches a session that starts beside others that fill the link and ramps
// on through the loss of the queue they keep (its own queue reading shows
// nothing; one such ramp went on to five times its share), and one whose
// first window's loss at the link's own level already ends the ramp.
TEST(DeliveryBwe, ARampIntoLoadEndsOnItsFirstExcessLoss) {
  struct Case {
    const char* what;
    bool intoLoad;
    std::vector<Step> steps;
  } cases[] = {
      {"into load: excess loss in the first window ends the ramp at once",
       true,
       {{"3 % lost", 300, 700000, 30, 2, 686000, -1}}},
      {"alone: the same window steps on by half", false, {{"3 % lost", 300, 700000, 30, 0, 1082473, -1}}},
      {"into load: the link's own loss ramps on", true, {{"0.5 % lost, no queue", 300, 700000, 5, 0, 1407034, 5, 0}}},
      {"into load: the first excess loss later ends it",
       true,
       {{"0.5 % lost, no queue", 300, 700000, 5, 0, 1407034, 5, 0},
        {"3 % lost while delivery doubled", 600, 1400000, 30, 2, 1378894, 5, 0}}},
      {"alone: a step that delivered its growth ramps on through it",
       false,
       {{"0.5 % lost, no queue", 300, 700000, 5, 0, 1407034, 5, 0},
        {"3 % lost while delivery doubled", 600, 1400000, 30, 0, 2110551, 5, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bwe* b = BweCreate();
    ASSERT_NE(b, nullptr);
    b->intoLoad = c.intoLoad;
    runSteps(b, c.steps);
    EXPECT_EQ(b->intoLoad, c.intoLoad && b->state == kBweConverging) << "only the first ramp";
    BweDestroy(b);
  }
}

// Catches a first ramp that keeps running ahead of a newcomer that starts
// beside it (sessions that start a fraction of a second apart kept the
// ratio of their start rates, two to four, to the end), and an estimate
// pulled down that had already found the link's rate, or was below it.
TEST(DeliveryBwe, AFirstRampComesDownToANewcomersStart) {
  Bwe* b = BweCreate();
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(BweFirstRampAtMost(b, 500000)) << "no estimate yet";
  auto push = [&](uint32_t time, int64_t recvRate, int loss, int queueMs) {
    StatSample sample;
    ASSERT_TRUE(MakeStatSample(time, recvRate, 1000 - loss, loss, 0, &sample));
    sample.queueMs = queueMs;
    ASSERT_TRUE(PushStatSample(b, sample));
    EstimateBandwidth(b);
  };
  push(300, 1000000, 0, 0);
  ASSERT_EQ(b->ebw, 2000000);
  EXPECT_FALSE(BweFirstRampAtMost(b, 2000000)) << "at the level already";
  EXPECT_FALSE(BweFirstRampAtMost(b, 0));
  EXPECT_TRUE(BweFirstRampAtMost(b, 600000));
  EXPECT_EQ(b->ebw, 600000);
  push(600, 600000, 0, 0);
  EXPECT_EQ(b->ebw, 1200000) << "the ramp doubles on from the level";
  push(900, 1100000, 0, 40);
  ASSERT_EQ(b->state, kBweBalancing);
  const int64_t found = b->ebw;
  EXPECT_FALSE(BweFirstRampAtMost(b, 300000)) << "the link's rate is found";
  BweRampAgain(b);
  ASSERT_EQ(b->state, kBweConverging);
  EXPECT_FALSE(BweFirstRampAtMost(b, 300000)) << "a later ramp starts from the link's rate";
  EXPECT_EQ(b->ebw, found);
  BweDestroy(b);
  Bwe* original = BweCreateOriginal();
  ASSERT_NE(original, nullptr);
  original->ebw = 2000000;
  EXPECT_FALSE(BweFirstRampAtMost(original, 600000)) << "the original machine";
  BweDestroy(original);
}

}  // namespace
}  // namespace kesto
