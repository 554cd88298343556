// The estimate upload sessions of one listener from one peer address share:
// shares among the sessions' paths as they join, fall silent and leave, one
// estimate per listener and address, and the estimator's runs once every
// member has a window. Injected clock.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <vector>

#include "kesto/ratecontroll.h"
#include "kesto/v2_shared_estimate.h"

namespace kesto::v2 {
namespace {

in_addr addr(const char* ip) {
  in_addr a{};
  inet_pton(AF_INET, ip, &a);
  return a;
}

// A window of `paths` paths that received `rate` B/s without loss or queue.
SharedWindow clean(int paths, int64_t rate) {
  SharedWindow w;
  w.paths = paths;
  w.recvRate = rate;
  w.packets = 1000;
  w.queueMs = 0;
  w.rttMs = 50;
  return w;
}

// A window of one path that received `rate` B/s: `packets` received, `lost`
// lost, a queue of `queueMs`.
SharedWindow pathWindow(int64_t rate, int64_t packets, int64_t lost, int queueMs) {
  SharedWindow w = clean(1, rate);
  w.packets = packets;
  w.lost = lost;
  w.queueMs = queueMs;
  return w;
}

// Catches sessions from one address that each ramp on their own (the sum
// overfills the link), a newcomer that waits for the others to give up
// their shares, shares that count a session that fell silent or left, and
// estimates mixed across addresses or listeners.
TEST(V2SharedEstimate, SessionsFromOnePeerShareOneEstimate) {
  const int listener = 0, other = 0;
  const Session* l = reinterpret_cast<const Session*>(&listener);
  const Session* l2 = reinterpret_cast<const Session*>(&other);
  SharedEstimate* a = JoinSharedEstimate(l, addr("10.0.0.1"));
  SharedEstimate* b = JoinSharedEstimate(l, addr("10.0.0.1"));
  SharedEstimate* c = JoinSharedEstimate(l, addr("10.0.0.2"));
  SharedEstimate* d = JoinSharedEstimate(l2, addr("10.0.0.1"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b) << "one estimate per listener and address";
  EXPECT_NE(a, c);
  EXPECT_NE(a, d);

  struct Step {
    const char* what;
    uint32_t session, at;
    SharedWindow w;
    int64_t share;  // each of this session's paths
    bool ran;       // the estimator took a sample
    int members;
  } steps[] = {
      // Far below the link, no queue: the ramp doubles what arrived.
      {"first session, 4 paths: 2 MB/s, a quarter each", 1, 1000, clean(4, 1000000), 500000, true, 1},
      {"second session joins: a fifth at once, no run yet", 2, 1100, clean(1, 200000), 400000, false, 2},
      // Both have a window: 1.2 MB/s in all, doubled from 1.2 x that, at
      // most twice the largest received.
      {"first again: both have windows, the sum ramps", 1, 1250, clean(4, 1000000), 480000, true, 2},
      {"second, 10 ms later: waits for the first", 2, 1260, clean(1, 200000), 480000, false, 2},
      // The first fell silent: 1.5 ramp windows (225 ms) on, the second
      // runs it with the first's last rate: 1.4 MB/s, at most 2.8.
      {"the first falls silent: run without it", 2, 1600, clean(1, 400000), 560000, true, 2},
      // Three seconds without a window: the first no longer counts.
      {"the silent one is gone", 2, 4300, clean(1, 400000), 960000, true, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    SharedAdvice adv = SharedEstimateWindow(a, s.session, s.w, s.at, 1000);
    EXPECT_EQ(adv.ran, s.ran);
    EXPECT_EQ(adv.members, s.members);
    EXPECT_EQ(adv.share, s.share);
  }
  // A third session with 2 paths counts from its first look: a third of
  // 960,000 for each of the 3 paths, before its first window.
  EXPECT_EQ(SharedShareNow(a, 3, 2, 4400, 5000000), 320000);
  // Before the estimator ran: -1 for one session, a share of the initial
  // rate among the paths of two.
  EXPECT_EQ(SharedShareNow(c, 9, 1, 4400, 5000000), -1) << "one session";
  EXPECT_EQ(SharedShareNow(c, 10, 3, 4400, 5000000), 1250000) << "two: 4 paths";
  // The estimate of the other address and listener took nothing.
  for (SharedEstimate* g : {c, d}) {
    SharedAdvice adv = SharedEstimateWindow(g, 9, clean(1, 100000), 5000, 1000);
    EXPECT_EQ(adv.members, g == c ? 2 : 1);
    EXPECT_EQ(adv.ebwBefore, 0);
    // The first run of two waits for the other's window (1.5 windows at most).
    EXPECT_EQ(adv.ran, g == d);
    EXPECT_EQ(adv.share, g == c ? -1 : 200000);
  }
  LeaveSharedEstimate(a, 1);
  LeaveSharedEstimate(b, 2);
  LeaveSharedEstimate(c, 9);
  LeaveSharedEstimate(d, 9);
}

// Catches members that stop counting while they receive: each change of a
// sender's rate restarts its window, so while sessions join one after
// another no window lasts long enough to close, the members' count fell,
// the shares rose, their windows restarted again, and the sum of the shares
// overfilled the link (a fifth of it lost at the queue, seen with sixteen
// sessions started a second apart). A member that still receives counts
// without a window; one that falls silent stops counting three seconds on.
TEST(V2SharedEstimate, ReceivingMembersCountWithoutWindows) {
  const int listener = 0;
  const Session* l = reinterpret_cast<const Session*>(&listener);
  SharedEstimate* g = JoinSharedEstimate(l, addr("10.0.0.8"));
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(JoinSharedEstimate(l, addr("10.0.0.8")), g) << "each member takes a reference";
  SharedAdvice first = SharedEstimateWindow(g, 1, clean(1, 3000000), 1000, 1000);
  ASSERT_TRUE(first.ran);
  const int64_t whole = first.share;  // one member, one path
  EXPECT_EQ(SharedShareNow(g, 2, 1, 1100, 5000000), whole / 2);
  struct Step {
    const char* what;
    uint32_t at;
    bool secondReceives;
    int64_t share;  // the first member's, asked at `at`
  } steps[] = {
      {"both count", 1200, true, whole / 2},
      {"the second has closed no window for 3.5 s but receives", 4600, true, whole / 2},
      {"silent for 2.9 s since it last received: still counts", 7500, false, whole / 2},
      {"silent for 3.1 s: no longer", 7700, false, whole},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    if (st.secondReceives) SharedStillReceiving(g, 2, st.at);
    SharedStillReceiving(g, 1, st.at);
    EXPECT_EQ(SharedShareNow(g, 1, 1, st.at, 5000000), st.share);
  }
  LeaveSharedEstimate(g, 1);
  LeaveSharedEstimate(g, 2);
}

// The estimate of the next peer address after *peer (one of its own for
// each case), joined `refs` times; null when it could not be made.
SharedEstimate* nextEstimate(const Session* l, in_addr* peer, int refs) {
  ++peer->s_addr;
  SharedEstimate* g = JoinSharedEstimate(l, *peer);
  for (int i = 1; g && i < refs; ++i) {
    if (JoinSharedEstimate(l, *peer) != g) return nullptr;
  }
  return g;
}

int64_t readCounter(const void* ctx) { return *static_cast<const int64_t*>(ctx); }

// Catches a shared estimate whose rate is the sum of its members' last
// windows, which closed at different moments: windows that straddle the
// members' start (all at the initial rate, then cut to their shares) add up
// to twice the link in one run and a third of it in another, and the first
// cut rests on that. The rate is what every member received up to one
// common moment; a member whose count began less than kSharedMinSpanMs
// before counts with its window's rate, and one not tracked with its
// window's rate too. The queue is the lower median of the members'
// readings, so that one member's late reading does not end the ramp.
TEST(V2SharedEstimate, RateOverOneCommonInterval) {
  const int listener = 0;
  const Session* l = reinterpret_cast<const Session*>(&listener);
  SharedEstimate* g = JoinSharedEstimate(l, addr("10.0.0.7"));
  ASSERT_NE(g, nullptr);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(JoinSharedEstimate(l, addr("10.0.0.7")), g) << "each member's reference";
  int64_t bytes[3] = {0, 0, 0};
  for (uint32_t id : {1u, 2u}) {
    SharedTrackDelivered(g, id, readCounter, &bytes[id - 1]);
    EXPECT_EQ(SharedShareNow(g, id, 1, 900, 5000000), id == 1 ? -1 : 2500000);
  }
  auto window = [](int64_t rate, int queueMs) {
    SharedWindow w = clean(1, rate);
    w.queueMs = queueMs;
    return w;
  };
  struct Step {
    const char* what;
    uint32_t session, at;
    int64_t add[3];  // bytes each member received since the step before
    SharedWindow w;
    bool ran;
    int64_t ebwAfter;  // a clean ramp sample doubles the rate it took
    int state;
  } steps[] = {
      // Its window still holds the start at 5 MB/s; the count starts here.
      {"first member's window starts the count", 1, 1000, {50000, 50000, 0}, window(5000000, 0), false, 0, 0},
      // 400 kB in 200 ms by both: 2 MB/s, not the windows' 5 + 3 MB/s.
      {"the second's window runs it on what both received since",
       2,
       1200,
       {200000, 200000, 0},
       window(3000000, 0),
       true,
       4000000,
       0},
      // A third member tracked from now: its count begins at its first
      // window, 30 ms before the run, so its window's 0.5 MB/s stands in.
      {"a third joins", 3, 1370, {0, 0, 20000}, window(500000, 40), false, 4000000, 0},
      {"the first", 1, 1390, {190000, 190000, 10000}, window(4000000, 1), false, 4000000, 0},
      // 1 MB/s each from the first two over 200 ms, 0.5 from the third;
      // queues 40, 1 and 0: the lower median is 1 (the largest would end
      // the ramp). It doubles from what was sent (2.5 MB/s, at most 1.2 x
      // that): 6 MB/s.
      {"the second: the run takes the common interval",
       2,
       1400,
       {10000, 10000, 0},
       window(9000000, 0),
       true,
       6000000,
       0},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    for (int i = 0; i < 3; ++i) bytes[i] += st.add[i];
    if (st.session == 3) {
      SharedTrackDelivered(g, 3, readCounter, &bytes[2]);
      (void)SharedShareNow(g, 3, 1, st.at, 5000000);
    }
    SharedAdvice a = SharedEstimateWindow(g, st.session, st.w, st.at, 1000);
    EXPECT_EQ(a.ran, st.ran);
    EXPECT_EQ(a.ebwAfter, st.ebwAfter);
    EXPECT_EQ(a.state, st.state);
  }
  for (uint32_t id : {1u, 2u, 3u}) LeaveSharedEstimate(g, id);
}

// Catches a ramp that waits for every member's window while one member's
// window already lost what a rate above the link loses: sixteen sessions
// started a second apart, the first alone on the link ramped to 1.5 times
// it, the second joined then (it had no window yet), and the first's window
// with 5.7 % lost waited 100 ms more, in which the queue overflowed (a
// third of the next window lost). Such a window runs the estimator at once;
// one of too few datagrams to judge, or a queue reading alone (one
// member's late wake-up reads as one), still waits for the others.
TEST(V2SharedEstimate, ARampWindowOverTheLinkRunsAtOnce) {
  const int listener = 0;
  const Session* l = reinterpret_cast<const Session*>(&listener);
  auto window = [](int64_t packets, int64_t lost, int queueMs) { return pathWindow(11000000, packets, lost, queueMs); };
  struct Case {
    const char* what;
    SharedWindow w;
    bool ran;
    int state;  // after the window
  } cases[] = {
      {"57 per mille of 1,780: the ramp ends now", window(1679, 101, 21), true, kBweBalancing},
      {"the link's own loss: waits", window(1760, 20, 0), false, kBweConverging},
      {"too few datagrams to judge: waits", window(380, 22, 0), false, kBweConverging},
      {"a queue alone: waits", window(1770, 10, 40), false, kBweConverging},
  };
  in_addr peer = addr("10.0.0.20");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SharedEstimate* g = nextEstimate(l, &peer, 1);
    ASSERT_NE(g, nullptr);
    ASSERT_TRUE(SharedEstimateWindow(g, 1, clean(1, 5000000), 1000, 1000).ran) << "alone: its first window runs";
    ASSERT_EQ(JoinSharedEstimate(l, peer), g);
    (void)SharedShareNow(g, 2, 1, 1100, 5000000);  // a second member, no window yet
    SharedAdvice a = SharedEstimateWindow(g, 1, c.w, 1150, 1000);
    EXPECT_EQ(a.ran, c.ran);
    EXPECT_EQ(a.state, c.state);
    LeaveSharedEstimate(g, 1);
    LeaveSharedEstimate(g, 2);
  }
}

// Catches a shared ramp that ran on an overflowing queue for 330 ms: with
// sixteen members, every member's window lost up to half of what it sent,
// but no one window held the 600 datagrams that judge a ramp's loss, and
// the run waited for the member that had closed its window just before the
// last one. Windows since the last run that lose together what a rate
// above the link loses run the estimator at once; the link's own loss
// waits, and so does a queue that members read together (a receiving host
// busy elsewhere delays every member's datagrams at once: a run on such
// readings ended a ramp at 4.8 MB/s of an 11.8 MB/s link).
TEST(V2SharedEstimate, ARampRunsOnTheLossItsMembersShowTogether) {
  const int listener = 0;
  const Session* l = reinterpret_cast<const Session*>(&listener);
  // At the rate of the members' first windows: the step delivered nothing.
  auto window = [](int64_t packets, int64_t lost, int queueMs) { return pathWindow(1000000, packets, lost, queueMs); };
  struct Case {
    const char* what;
    std::vector<SharedWindow> wins;  // members 1, 2, ... (member 4 has none)
    bool ran;
    int state;  // after the last window
  } cases[] = {
      {"three lose 40 per mille of 250 each: the ramp ends",
       {window(240, 10, 0), window(240, 10, 0), window(240, 10, 0)},
       true,
       kBweBalancing},
      {"three read 30 ms of queue: waits",
       {window(250, 0, 30), window(250, 0, 30), window(250, 0, 30)},
       false,
       kBweConverging},
      {"the link's own loss: waits", {window(249, 1, 0), window(249, 1, 0), window(249, 1, 0)}, false, kBweConverging},
  };
  in_addr peer = addr("10.0.0.21");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SharedEstimate* g = nextEstimate(l, &peer, 1);
    ASSERT_NE(g, nullptr);
    for (uint32_t id = 2; id <= 4; ++id) ASSERT_EQ(JoinSharedEstimate(l, peer), g);
    for (uint32_t id = 1; id <= 4; ++id) (void)SharedShareNow(g, id, 1, 1000, 5000000);
    SharedAdvice a;
    for (uint32_t id = 1; id <= 4; ++id) a = SharedEstimateWindow(g, id, clean(1, 1000000), 1000 + id, 1000);
    ASSERT_TRUE(a.ran) << "every member's first window runs";
    ASSERT_EQ(a.state, kBweConverging);
    uint32_t at = 1050;
    for (size_t i = 0; i < c.wins.size(); ++i)
      a = SharedEstimateWindow(g, static_cast<uint32_t>(i + 1), c.wins[i], at++, 1000);
    EXPECT_EQ(a.ran, c.ran);
    EXPECT_EQ(a.state, c.state);
    for (uint32_t id = 1; id <= 4; ++id) LeaveSharedEstimate(g, id);
  }
}

// Catches a shared run that judges the loss and the queue on the few
// datagrams of the members' last windows: with sixteen sessions from one
// address, windows closed early (a change of rate, a queue) left runs of a
// few dozen datagrams, one loss of the link's own among 34 read as 28 per
// mille, an excess, and the steady state's probes were cut again and again;
// a member's earlier windows since the last run were not counted at all.
// Every member's windows since the last run count; with more than one
// member a run waits for enough datagrams to judge (or three windows); the
// queue is the reading below which half of the datagrams arrived.
TEST(V2SharedEstimate, ARunJudgesEveryWindowSinceTheLast) {
  const int listener = 0;
  const Session* l = reinterpret_cast<const Session*>(&listener);
  auto window = [](int64_t packets, int64_t lost, int queueMs, int64_t rate = 4000000) {
    return pathWindow(rate, packets, lost, queueMs);
  };
  struct Win {
    uint32_t session, at;
    SharedWindow w;
  };
  struct Case {
    const char* what;
    bool steady;  // the estimator past its ramp before the windows
    std::vector<Win> wins;
    bool ran;             // at the last window
    int state, subState;  // after it (kBweBackedDown: a cut)
  } cases[] = {
      {"three windows of one member and a short one of each: 8 of 650 lost, the link's own",
       true,
       {{1, 2300, window(300, 3, 0)},
        {1, 2500, window(300, 3, 0)},
        {1, 2700, window(25, 1, 0)},
        {2, 2710, window(25, 1, 0)}},
       true,
       kBweBalancing,
       kBweHold},
      {"a short window of each: too few datagrams, waits",
       true,
       {{1, 2300, window(15, 1, 0)}, {2, 2310, window(15, 1, 0)}},
       false,
       kBweBalancing,
       kBweHold},
      // The members read the common clock through their own sessions: one
      // may be a few ms behind the last run (2,202 ms).
      {"a member's clock 1 ms behind the last run: too few datagrams, waits",
       true,
       {{1, 2300, window(15, 1, 0)}, {2, 2201, window(15, 1, 0)}},
       false,
       kBweBalancing,
       kBweHold},
      {"too few datagrams for three windows: runs",
       true,
       {{1, 2300, window(15, 0, 0)}, {2, 5300, window(15, 0, 0)}},
       true,
       kBweBalancing,
       kBweHold},
      {"five times the link's loss over enough datagrams, above the rate it carried: cut",
       true,
       {{1, 2300, window(400, 20, 0, 5000000)}, {2, 2310, window(400, 20, 0, 5000000)}},
       true,
       kBweBalancing,
       kBweBackedDown},
      // Each member advises its new share at its next timer pass, and the
      // new rate arrives a round trip later (50 + 120 ms here). A third of
      // what was sent lost, above the rate carried: cut to what arrived.
      {"a cut, then windows within its round trip that lose as much and less arrives: left out",
       true,
       {{1, 2300, window(400, 200, 0, 3000000)},
        {2, 2310, window(400, 200, 0, 3000000)},
        {1, 2400, window(400, 200, 0, 2000000)},
        {2, 2410, window(400, 200, 0, 2000000)}},
       false,
       kBweBalancing,
       kBweBackedDown},
      {"a cut, then after its round trip the link's own loss: back up",
       true,
       {{1, 2300, window(400, 200, 0, 3000000)},
        {2, 2310, window(400, 200, 0, 3000000)},
        {1, 2400, window(400, 200, 0, 2000000)},
        {1, 2500, window(400, 4, 0, 3000000)},
        {2, 2510, window(400, 4, 0, 3000000)}},
       true,
       kBweBalancing,
       kBweHold},
      {"a cut, then after its round trip as much loss above the cut: cut again",
       true,
       {{1, 2300, window(400, 200, 0, 3000000)},
        {2, 2310, window(400, 200, 0, 3000000)},
        {1, 2500, window(400, 200, 0, 3000000)},
        {2, 2510, window(400, 200, 0, 3000000)}},
       true,
       kBweBalancing,
       kBweBackedDown},
      {"in the ramp, two short windows read a queue, a long one none: ramps on",
       false,
       {{1, 1200, window(30, 0, 20)}, {2, 1205, window(30, 0, 20)}, {3, 1210, window(600, 0, 0)}},
       true,
       kBweConverging,
       kBweHold},
      {"in the ramp, all of them read a queue: the ramp ends",
       false,
       {{1, 1200, window(300, 0, 20)}, {2, 1205, window(300, 0, 20)}, {3, 1210, window(600, 0, 20)}},
       true,
       kBweBalancing,
       kBweBackedDown},
  };
  in_addr peer = addr("10.0.0.40");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SharedEstimate* g = nextEstimate(l, &peer, 3);  // a reference for each member
    ASSERT_NE(g, nullptr);
    // Alone, far below the link: its first window doubles.
    SharedAdvice a = SharedEstimateWindow(g, 1, window(1000, 10, 0), 1000, 1000);
    ASSERT_TRUE(a.ran);
    (void)SharedShareNow(g, 2, 1, 1100, 5000000);
    if (c.steady) {
      // A queue ends the ramp; then a clean window of each teaches the
      // link's loss (10 per mille).
      for (uint32_t id : {1u, 2u}) a = SharedEstimateWindow(g, id, window(1000, 0, 40), 1200 + id, 1000);
      for (uint32_t id : {1u, 2u}) a = SharedEstimateWindow(g, id, window(1000, 10, 0), 2200 + id, 1000);
      ASSERT_TRUE(a.ran);
      ASSERT_EQ(a.state, kBweBalancing);
    } else {
      (void)SharedShareNow(g, 3, 1, 1100, 5000000);
    }
    for (const Win& w : c.wins) a = SharedEstimateWindow(g, w.session, w.w, w.at, 1000);
    EXPECT_EQ(a.ran, c.ran);
    EXPECT_EQ(a.state, c.state);
    EXPECT_EQ(a.subState, c.subState);
    for (uint32_t id : {1u, 2u, 3u}) LeaveSharedEstimate(g, id);
  }
}

// Catches a newcomer past the ramp that holds the runs up until its first
// window closes, a second after it joined, and counts as a member that
// received nothing until then: with sixteen sessions started a second
// apart one always had no window, the estimator ran only every one and a
// half windows, on a rate short of what arrived, and left a tenth of the
// link unused. Its received bytes count from its join; past the ramp the
// run goes ahead without its window. A ramp still waits for it.
TEST(V2SharedEstimate, ANewcomerPastTheRampNeitherHoldsTheRunNorCountsAsNothing) {
  const int listener = 0;
  const Session* l = reinterpret_cast<const Session*>(&listener);
  struct Case {
    const char* what;
    bool steady;
    uint32_t joinAt, windowAt;
    bool ran;
  } cases[] = {
      {"past the ramp: runs without its window", true, 1300, 2300, true},
      {"in the ramp: waits for its window", false, 1050, 1150, false},
  };
  in_addr peer = addr("10.0.0.60");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SharedEstimate* g = nextEstimate(l, &peer, 2);
    ASSERT_NE(g, nullptr);
    int64_t bytes[2] = {0, 0};
    SharedTrackDelivered(g, 1, readCounter, &bytes[0]);
    ASSERT_TRUE(SharedEstimateWindow(g, 1, clean(1, 1000000), 1000, 1000).ran);
    uint32_t last = 1000;
    if (c.steady) {
      bytes[0] += 200000;
      SharedAdvice a = SharedEstimateWindow(g, 1, pathWindow(1000000, 1000, 0, 40), 1200, 1000);
      ASSERT_EQ(a.state, kBweBalancing) << "a queue ended the ramp";
      last = 1200;
    }
    SharedTrackDelivered(g, 2, readCounter, &bytes[1]);
    (void)SharedShareNow(g, 2, 1, c.joinAt, 5000000);
    // 1 MB/s each.
    bytes[0] += (c.windowAt - last) * 1000;
    bytes[1] += (c.windowAt - c.joinAt) * 1000;
    SharedAdvice a = SharedEstimateWindow(g, 1, clean(1, 1000000), c.windowAt, 1000);
    EXPECT_EQ(a.ran, c.ran);
    EXPECT_EQ(a.members, 2);
    if (!c.steady) {
      // Its window 100 ms on runs the ramp on what both received since the
      // last run, its own counted from its join (1 MB/s, where its window
      // says 0.2): twice 2 MB/s, not twice 1.2.
      bytes[0] += 100000;
      bytes[1] += 100000;
      a = SharedEstimateWindow(g, 2, clean(1, 200000), c.windowAt + 100, 1000);
      ASSERT_TRUE(a.ran);
      EXPECT_EQ(a.state, kBweConverging);
      EXPECT_GT(a.ebwAfter, 3500000);
    }
    for (uint32_t id : {1u, 2u}) LeaveSharedEstimate(g, id);
  }
}

// Catches a lone session whose windows after a cut wait as a group's do:
// it advises its new rate at once, so its next window is judged (a queue
// that still grows cuts again) rather than left out for a round trip.
TEST(V2SharedEstimate, ALoneSessionJudgesItsNextWindowAfterACut) {
  const int listener = 0;
  const Session* l = reinterpret_cast<const Session*>(&listener);
  in_addr peer = addr("10.0.0.90");
  SharedEstimate* g = nextEstimate(l, &peer, 1);
  ASSERT_NE(g, nullptr);
  SharedWindow w = clean(1, 4000000);
  ASSERT_TRUE(SharedEstimateWindow(g, 1, w, 1000, 1000).ran);
  w.queueMs = 40;  // the ramp ends on a queue
  SharedAdvice a = SharedEstimateWindow(g, 1, w, 1200, 1000);
  ASSERT_TRUE(a.ran);
  ASSERT_LT(a.ebwAfter, a.ebwBefore);
  w.queueMs = 120;  // 20 ms later it still grows
  a = SharedEstimateWindow(g, 1, w, 1220, 1000);
  EXPECT_TRUE(a.ran);
  LeaveSharedEstimate(g, 1);
}

// Catches a lone session's ramp that ends below what its step delivered:
// at 200 ms the run since the last took 200 ms of the rate before the step
// (the advice's round trip) with 120 ms at the link's, and the estimate came
// down to 9.0 MB/s of the 11.6 that arrived once the step was carried; it
// stayed there for a window. A ramp with one member judges the step by the
// window its rate tag started; past the ramp, and with more members, the
// run takes what arrived since the last.
TEST(V2SharedEstimate, ALoneRampJudgesTheStepByItsWindow) {
  const int listener = 0;
  const Session* l = reinterpret_cast<const Session*>(&listener);
  SharedEstimate* g = JoinSharedEstimate(l, addr("10.0.0.91"));
  ASSERT_NE(g, nullptr);
  int64_t bytes = 0;
  SharedTrackDelivered(g, 1, readCounter, &bytes);
  EXPECT_EQ(SharedShareNow(g, 1, 1, 900, 5000000), -1);
  bytes += 1000000;
  SharedAdvice a = SharedEstimateWindow(g, 1, clean(1, 5000000), 1000, 1000);
  ASSERT_TRUE(a.ran);
  ASSERT_EQ(a.state, kBweConverging);
  // 200 ms at 5 MB/s, then 120 ms at 11.6 with a queue of 30 ms: 6.5 MB/s
  // since the last run.
  bytes += 1000000 + 1392000;
  SharedWindow step = clean(1, 11600000);
  step.queueMs = 30;
  a = SharedEstimateWindow(g, 1, step, 1320, 1000);
  ASSERT_TRUE(a.ran);
  EXPECT_EQ(a.state, kBweBalancing);
  // The window's 11.6 MB/s, 98 % of it, less the 30 ms of queue to drain.
  EXPECT_EQ(a.ebwAfter, int64_t{11600000} * 98 / 100 * 970 / 1000);
  LeaveSharedEstimate(g, 1);
}

// Catches a shared ramp that ends on the members' joins and stays there:
// sixteen sessions from one address started together, and while they still
// joined (a newcomer at its start share before the others gave theirs up, a
// receiver busy with the joins) a queue ended the ramp at what had arrived,
// 1.05 to 3.15 MB/s of an 11.7 MB/s link; the steady state took 10 to 30 s
// to come back up. Once the joins have settled a clean window below the
// start rate ramps again; a ramp that ended a second after the last join,
// or at the start rate or above, stays ended.
TEST(V2SharedEstimate, ARampThatEndedOnTheJoinsRampsAgain) {
  const int listener = 0;
  const Session* l = reinterpret_cast<const Session*>(&listener);
  const int64_t startRate = 5000000;
  struct Case {
    const char* what;
    uint32_t secondJoins;  // the first member joins at 900
    uint32_t endsAt;       // both members' windows with a queue, 10 ms apart
    int64_t rate;          // each member's received rate then
    int state;             // after clean windows a second after those
  } cases[] = {
      {"ended 60 ms after the last join, below the start rate: ramps again", 950, 1000, 1000000, kBweConverging},
      {"ended 1.05 s after the last join: stays", 950, 2000, 1000000, kBweBalancing},
      {"ended amid the joins at 7.5 MB/s, above the start rate: stays", 950, 1000, 4000000, kBweBalancing},
  };
  in_addr peer = addr("10.0.0.60");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SharedEstimate* g = nextEstimate(l, &peer, 2);
    ASSERT_NE(g, nullptr);
    (void)SharedShareNow(g, 1, 1, 900, startRate);
    (void)SharedShareNow(g, 2, 1, c.secondJoins, startRate);
    SharedWindow queued = clean(1, c.rate);
    queued.queueMs = 40;
    SharedAdvice a;
    for (uint32_t id : {1u, 2u}) a = SharedEstimateWindow(g, id, queued, c.endsAt + 10 * (id - 1), 1000);
    ASSERT_TRUE(a.ran);
    ASSERT_EQ(a.state, kBweBalancing) << "a queue at the first run ends the ramp";
    SharedWindow w = clean(1, c.rate);
    w.lost = 10;
    for (uint32_t id : {1u, 2u}) a = SharedEstimateWindow(g, id, w, c.endsAt + 1000 + 10 * (id - 1), 1000);
    ASSERT_TRUE(a.ran);
    EXPECT_EQ(a.state, c.state);
    for (uint32_t id : {1u, 2u}) LeaveSharedEstimate(g, id);
  }
}

// Catches a shared first ramp that a newcomer from another address leaves
// running ahead (it comes down to the newcomer's start for each member),
// one pulled down before it ran (its members still send their start
// shares), and a start into load that the estimator never hears of.
TEST(V2SharedEstimate, ANewcomerElsewhereAndAStartIntoLoad) {
  const int listener = 0;
  const Session* l = reinterpret_cast<const Session*>(&listener);
  SharedEstimate* g = JoinSharedEstimate(l, addr("10.0.0.21"));
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(JoinSharedEstimate(l, addr("10.0.0.21")), g) << "one reference for each session";
  EXPECT_EQ(SharedShareNow(g, 1, 1, 1000, 5000000), -1);
  EXPECT_EQ(SharedShareNow(g, 2, 1, 1000, 5000000), 2500000);
  EXPECT_FALSE(SharedFirstRampAtMost(g, 300000, 1000)) << "not run yet";
  EXPECT_FALSE(SharedEstimateWindow(g, 1, clean(1, 500000), 1250, 1000).ran);
  SharedAdvice a = SharedEstimateWindow(g, 2, clean(1, 500000), 1260, 1000);
  ASSERT_TRUE(a.ran);
  EXPECT_EQ(a.share, 1000000) << "1 MB/s in all, doubled";
  EXPECT_TRUE(SharedFirstRampAtMost(g, 300000, 1300));
  EXPECT_EQ(SharedShareNow(g, 1, 1, 1300, 5000000), 300000) << "the newcomer's start for each member";
  LeaveSharedEstimate(g, 1);
  LeaveSharedEstimate(g, 2);

  for (bool into : {true, false}) {
    SCOPED_TRACE(into ? "into load" : "alone");
    SharedEstimate* h = JoinSharedEstimate(l, addr("10.0.0.22"));
    ASSERT_NE(h, nullptr);
    if (into) SharedStartsIntoLoad(h);
    SharedAdvice w = SharedEstimateWindow(h, 5, pathWindow(700000, 970, 30, 0), 1000, 1000);
    ASSERT_TRUE(w.ran);
    EXPECT_EQ(w.state, into ? kBweBalancing : kBweConverging) << "3 % lost in the first window";
    SharedStartsIntoLoad(h);  // after the first run: nothing
    w = SharedEstimateWindow(h, 5, pathWindow(1000000, 970, 30, 0), 2300, 1000);
    if (!into) {
      EXPECT_EQ(w.state, kBweConverging) << "told after its first run";
    }
    LeaveSharedEstimate(h, 5);
  }
}

}  // namespace
// Catches sessions from one address that leave a share unused when one of
// them ends: the shared estimator ramps again at once (while it waited for
// a probe carried without a queue, four sessions started three seconds
// apart filled 0.86 of the link, not 0.93).
TEST(V2SharedEstimate, ASessionThatEndsRampsTheOthersAtOnce) {
  const int listener = 0;
  const Session* l = reinterpret_cast<const Session*>(&listener);
  in_addr peer = addr("10.0.0.60");
  SharedEstimate* g = nextEstimate(l, &peer, 1);
  ASSERT_NE(g, nullptr);
  SharedWindow w = clean(1, 2000000);
  SharedAdvice a = SharedEstimateWindow(g, 1, w, 1000, 1000);
  ASSERT_EQ(a.state, kBweConverging);
  w.queueMs = 40;  // the ramp ends on a queue
  a = SharedEstimateWindow(g, 1, w, 1300, 1000);
  ASSERT_EQ(a.state, kBweBalancing);
  ASSERT_FALSE(SharedProbing(g));
  SharedRampAgain(g);
  EXPECT_TRUE(SharedProbing(g));
  a = SharedEstimateWindow(g, 1, clean(1, 2000000), 1500, 1000);
  EXPECT_EQ(a.state, kBweConverging);
  LeaveSharedEstimate(g, 1);
}

}  // namespace kesto::v2
