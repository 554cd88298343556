// Sending side of a UDP session: ACK processing (rates, tokens, RTT cut,
// stale and reset ACKs, completion, a receiver that misses blocks before
// the sent range), token grants and the order paths are served in.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <vector>

#include "kesto/v2_session.h"

namespace kesto::v2 {
namespace {

// A sending session for a file of `blocks` blocks with paths 0 and 1.
class Sender {
 public:
  explicit Sender(int64_t blocks = 100, int64_t offsetBlocks = 0) {
    s = CreateSession(kRoleServer);
    st(s->fileSize, blocks * 992);
    s->bitmapList = CreateBitmapList(blocks * 992, offsetBlocks * 992, 992, 0);
    for (int p : {0, 1}) {
      s->paths[p].pathState.store(kPathActive);
      st(s->paths[p].sendRate, 1000000);
    }
    s->pathCount.store(2);
  }
  ~Sender() { CloseSession(s); }

  struct Path {
    int channel = 0;
    uint32_t rate = 0;
    int16_t rtt = 0;
    uint32_t bitrate = 0;
    uint32_t pack = 0;
    uint32_t loss = 0;
  };
  // An ACK with path entries and a bitmap entry; processKestoAck's result.
  int ack(uint16_t no, const std::vector<Path>& paths, bool final = false, uint32_t first = 0, uint32_t now = 500,
          bool rst = false) {
    std::vector<uint8_t> d(kMaxDatagram);
    int n = EncodeAckHead(s->sessionId, now, no, false, rst, d.data());
    for (const Path& p : paths) {
      AckPathValues v;
      v.channel = p.channel;
      v.rate = p.rate;
      v.rtt = static_cast<uint16_t>(p.rtt);
      v.bitrate = p.bitrate;
      v.twPack = p.pack;
      v.twLoss = p.loss;
      n += EncodeAckPath(v, d.data() + n);
    }
    n += EncodeAckBitmap(final, first, first, nullptr, 0, d.data() + n);
    return processKestoAck(s, d.data(), n, now);
  }

  Session* s = nullptr;
};

// Catches tokens kept across a rate change (a burst at the old rate) or
// dropped when the advice did not change; an advice of 0 keeps the rate.
TEST(V2Sender, AdvisedRateResetsTokens) {
  Sender x;
  x.s->paths[0].tokens.store(50);
  ASSERT_EQ(x.ack(1, {{0, 1000000}}), 0);
  EXPECT_EQ(x.s->paths[0].tokens.load(), 50);
  ASSERT_EQ(x.ack(2, {{0, 2000000}}), 0);
  EXPECT_EQ(x.s->paths[0].tokens.load(), 0);
  EXPECT_EQ(ld(x.s->paths[0].sendRate), 2000000);
  ASSERT_EQ(x.ack(3, {{0, 0}}), 0);
  EXPECT_EQ(ld(x.s->paths[0].sendRate), 2000000);
}

// Catches the RTT cut applied to a path whose round trip grew less than
// fourfold, or not applied when it did.
TEST(V2Sender, LongRttCutsRate) {
  for (auto [base, rate] : {std::pair{500, 900000}, {700, 1000000}, {0, 1000000}}) {
    Sender x;
    st(x.s->paths[0].baseRtt, base);
    ASSERT_EQ(x.ack(1, {{0, 1000000, 2500}}), 0);
    EXPECT_EQ(ld(x.s->paths[0].sendRate), rate) << base;
    EXPECT_EQ(ld(x.s->paths[0].rtt), 2500);
    EXPECT_EQ(x.s->bitmapList->rtmo.load(), 3750u);
  }
}

// Catches an end-of-transfer time-out set from a single ACK gap, from the
// pieces of one ACK taken for new ACKs, from one path's RTT where another's
// is longer, or one that follows a faster receiver at once: it takes the
// longer of the last two gaps between new ACK numbers and the longest RTT
// of the ACK.
TEST(V2Sender, TailTimeOutFollowsTheAckGap) {
  Sender x;
  struct Step {
    uint16_t no;
    uint32_t now;
    std::vector<Sender::Path> paths;
    unsigned tail;
  } steps[] = {
      {1, 500, {{0, 1000000, 50}}, 0},
      {2, 700, {{0, 1000000, 50}}, 0},
      {3, 720, {{0, 1000000, 50}}, 50 + 30 + 200},
      {4, 740, {{0, 1000000, 50}}, 50 + 30 + 20},
      {4, 790, {{0, 1000000, 50}}, 50 + 30 + 20},
      {6, 800, {{0, 1000000, 50}, {1, 1000000, 80}}, 80 + 40 + 60},
  };
  for (const Step& step : steps) {
    ASSERT_EQ(x.ack(step.no, step.paths, false, 0, step.now), 0) << step.no;
    EXPECT_EQ(x.s->bitmapList->tailRtmo.load(), step.tail) << step.no << " at " << step.now;
  }
}

// Catches an old ACK being applied or refreshing the keep-alive.
TEST(V2Sender, StaleAck) {
  Sender x;
  ASSERT_EQ(x.ack(6, {}, false, 0, 700), 0);
  EXPECT_EQ(x.ack(5, {{0, 7000000}}, false, 0, 900), KESTO_ERR_STALE_ACK);
  EXPECT_EQ(ld(x.s->lastAckTime), 700u);
  EXPECT_EQ(ld(x.s->paths[0].sendRate), 1000000);
  EXPECT_EQ(ld(x.s->lastAckNo), 6);
  ASSERT_EQ(x.ack(6, {}, false, 0, 950), 0);  // the same number is not older
}

// Catches a reset not ending the transfer, and a final bitmap entry not
// completing it.
TEST(V2Sender, ResetAndCompletion) {
  Sender x;
  EXPECT_EQ(x.ack(1, {}, false, 0, 500, true), KESTO_ERR_SEND);
  EXPECT_FALSE(x.s->completed.load());
  Sender y;
  ASSERT_EQ(y.ack(1, {{0, 1000000}}, true, 100), 0);
  EXPECT_TRUE(y.s->completed.load());
  EXPECT_EQ(y.s->state.load(), kStateEnded);
}

// Catches a sender that keeps going forever when the receiver misses
// blocks before the range it can send (a resumed bitmap the receiver
// discarded): the session ends with -478.
TEST(V2Sender, ReceiverMissesBlocksBeforeRange) {
  Sender x(1000, 800);
  EXPECT_EQ(x.ack(1, {}, false, 0), KESTO_ERR_BITMAP_RANGE);
  EXPECT_EQ(x.s->state.load(), kStateEnded);
  EXPECT_EQ(x.s->error.load(), KESTO_ERR_BITMAP_RANGE);
  Sender y(1000, 800);
  EXPECT_EQ(y.ack(1, {}, false, 808), 0);
  EXPECT_EQ(y.s->bitmapList->posFirst, 1);
}

// Catches a receiver's bitmap position that a sender would use outside the
// file or off a block boundary (its blocks would never line up).
TEST(V2Sender, HandshakeBitmapPosition) {
  const int64_t size = 992 * 100;
  uint8_t bits[] = {0xFF, 0x80};
  struct Case {
    bool has;
    int64_t pos;
    int result;
    int64_t first;
  } cases[] = {{false, 0, 0, 0},
               {true, 0, 0, 0},
               {true, 992 * 8, 0, 8},
               {true, 992 * 99, 0, 99},
               {true, -992, KESTO_ERR_MALFORMED, 0},
               {true, size, KESTO_ERR_MALFORMED, 0},
               {true, 991, KESTO_ERR_MALFORMED, 0}};
  for (const Case& c : cases) {
    HandshakeInfo h;
    h.hasBitmap = c.has;
    h.bitmapPos = c.pos;
    h.bitmap = bits;
    h.bitmapLen = c.has ? 2 : 0;
    BitmapList* l = nullptr;
    ASSERT_EQ(BitmapFromHandshake(h, size, 992, &l), c.result) << c.pos;
    if (c.result != 0) continue;
    EXPECT_EQ(l->firstBlock, c.first);
    if (c.pos < 992 * 90) {
      EXPECT_EQ(BitmapListGetCount(l), c.first + (c.has ? 9 : 0)) << c.pos;
    }
    DestroyBitmapList(l);
  }
}

// Catches a wrong loss-based bandwidth estimate per channel.
TEST(V2Sender, EstimatedBandwidth) {
  struct Case {
    uint32_t pack, loss;
    int16_t rtt;
    int est;
  } cases[] = {{1000, 0, 10, 2000000},
               {1000, 3, 10, 1500000},
               {1000, 10, 10, 1000000},
               {1000, 0, 600, 1000000},
               {0, 0, 10, 2000000}};
  for (const Case& c : cases) {
    Sender x;
    ASSERT_EQ(x.ack(1, {{0, 0, c.rtt, 8000000, c.pack, c.loss}}), 0);
    EXPECT_EQ(ld(x.s->channels[0].estBandwidth), c.est) << c.loss << "/" << c.rtt;
  }
}

// Catches grants that ignore the rate, the cap or the carried fraction.
TEST(V2Sender, TokenGrants) {
  Sender x;
  st(x.s->paths[0].sendRate, 1984000);  // two 992-byte blocks per ms
  st(x.s->paths[1].sendRate, 0);        // not granted
  struct timeval t0 {
    100, 0
  };
  for (PathStat& p : x.s->paths) p.tokenTime = t0;
  struct timeval t {
    100, 5250
  };
  GrantTokens(x.s, t);
  EXPECT_EQ(x.s->paths[0].tokens.load(), 10);
  EXPECT_EQ(x.s->paths[1].tokens.load(), 0);
  t.tv_usec = 5500;  // the quarter millisecond carried over completes one more
  GrantTokens(x.s, t);
  EXPECT_EQ(x.s->paths[0].tokens.load(), 11);
  x.s->paths[0].tokens.store(0);  // sent
  st(x.s->maxRate, 2 * 396800);   // the session's ceiling over two paths: one block per 2.5 ms each
  t.tv_usec = 15500;
  GrantTokens(x.s, t);
  EXPECT_EQ(x.s->paths[0].tokens.load(), 4);
  // An idle path does not save more than its cap: 10 ms of its rate while
  // the round trip is unknown.
  st(x.s->maxRate, 0);
  t.tv_sec = 200;
  GrantTokens(x.s, t);
  EXPECT_EQ(x.s->paths[0].tokens.load(), 20);
  // A 4 ms round trip: 2 ms of tokens, a burst a one-RTT queue holds.
  x.s->paths[0].tokens.store(0);
  st(x.s->paths[0].baseRtt, 4);
  t.tv_sec = 300;
  GrantTokens(x.s, t);
  EXPECT_EQ(x.s->paths[0].tokens.load(), 4);
}

// Catches a token cap that lets a sender woken late burst more than a
// short link's queue holds (a 1 ms link with a queue of one round trip
// lost part of every burst), or one so small at long round trips that a
// late sender cannot catch up: half the round trip, from 0.5 to 10 ms, the
// handshake's round trip before the receiver's report.
TEST(V2Sender, TokenCapFollowsTheRoundTrip) {
  struct Case {
    int baseRtt, rtt, capUs;
  } cases[] = {{0, 0, 10000}, {1, 0, 500},  {0, 1, 500},    {2, 0, 1000},
               {4, 30, 2000}, {0, 8, 4000}, {50, 0, 10000}, {200, 2, 10000}};
  for (const Case& c : cases) {
    Sender x;
    st(x.s->paths[0].baseRtt, c.baseRtt);
    st(x.s->paths[0].rtt, c.rtt);
    EXPECT_EQ(TokenCapUs(x.s, 0), c.capUs) << c.baseRtt << "/" << c.rtt;
  }
}

// Catches a ceiling (option 0) applied to each path instead of the session:
// with 1, 2 or 4 active paths the grants of one interval add up to the
// ceiling's worth, however many paths share it.
TEST(V2Sender, CeilingIsTheSessionsSum) {
  for (int paths : {1, 2, 4}) {
    Sender x;
    for (int p = 0; p < 4; ++p) {
      x.s->paths[p].pathState.store(p < paths ? kPathActive : kPathFree);
      st(x.s->paths[p].sendRate, 10000000);
    }
    st(x.s->maxRate, 992000);  // 1000 blocks/s for the whole session
    struct timeval t0 {
      100, 0
    };
    for (PathStat& p : x.s->paths) p.tokenTime = t0;
    GrantTokens(x.s, timeval{100, 8000});
    int sum = 0;
    for (int p = 0; p < 4; ++p) sum += x.s->paths[p].tokens.load();
    EXPECT_EQ(sum, 8) << paths << " paths";
    EXPECT_EQ(PathRateCap(x.s), 992000 / paths);
  }
}

// Catches a group that starts at a multiple of the initial rate (four
// paths at 5 MB/s each on a 100 Mbit/s link lose a third of the first
// window): each path of a bottleneck starts at its share of the initial
// rate (or of the allocation option 0 sets); paths to another host are a
// bottleneck of their own; the original rate control starts every path at
// the whole initial rate.
TEST(V2Sender, InitialRateIsShared) {
  struct Case {
    const char* what;
    int paths;
    bool secondHostFrom;  // paths 2 and up reach another host
    bool original;
    int initial, maxBitrate;  // bits/s; 0: the option is not set
    int path0, path2;         // bytes/s each starts at
  } cases[] = {
      {"one path", 1, false, false, 0, 0, kDefaultInitialRate, 0},
      {"four paths", 4, false, false, 0, 0, kDefaultInitialRate / 4, kDefaultInitialRate / 4},
      {"option 1", 4, false, false, 80000000, 0, 2500000, 2500000},
      {"allocation", 4, false, false, 0, 40000000, 1250000, 1250000},
      {"two hosts", 4, true, false, 80000000, 0, 5000000, 5000000},
      {"original", 4, false, true, 80000000, 0, 10000000, 10000000},
  };
  for (const Case& c : cases) {
    Sender x;
    for (int p = 0; p < c.paths; ++p) {
      x.s->paths[p].pathState.store(kPathActive);
      x.s->paths[p].peerAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK + (c.secondHostFrom && p >= 2));
    }
    for (int p = c.paths; p < kMaxChannels; ++p) x.s->paths[p].pathState.store(kPathFree);
    if (c.original) {
      ASSERT_TRUE(UseOriginalRateControl(x.s));
    }
    // As options 1 and 0 set them: 0 is the ceiling and the start.
    if (c.initial) st(x.s->initialRate, c.initial / 8);
    if (c.maxBitrate) {
      st(x.s->maxRate, c.maxBitrate / 8);
      st(x.s->initialRate, c.maxBitrate / 8);
    }
    EXPECT_EQ(InitialPathRate(x.s, 0), c.path0) << c.what;
    if (c.paths > 2) {
      EXPECT_EQ(InitialPathRate(x.s, 2), c.path2) << c.what;
    }
  }
}

// Catches tokens taken out of path order: the lowest path with a token
// always goes first.
TEST(V2Sender, LowestPathFirst) {
  Sender x;
  x.s->paths[0].tokens.store(2);
  x.s->paths[1].tokens.store(2);
  std::vector<int> order;
  for (int i = 0; i < 4; ++i) order.push_back(WaitForToken(x.s));
  EXPECT_EQ(order, (std::vector<int>{0, 0, 1, 1}));
  x.s->state.store(kStateEnded);
  EXPECT_EQ(WaitForToken(x.s), -1);
}

}  // namespace
}  // namespace kesto::v2
