// Block bitmap: receiver bit updates and positions, the sender's next-block
// traces with bucket time-outs, and the retransmission time-out rule.
#include <gtest/gtest.h>

#include <vector>

#include "kesto/bitmap.h"
#include "kesto/kesto.h"

namespace kesto {
namespace {

struct ListPtr {
  explicit ListPtr(BitmapList* l) : list(l) {}
  ~ListPtr() { DestroyBitmapList(list); }
  BitmapList* operator->() { return list; }
  BitmapList* list;
};

std::vector<int64_t> nextBlocks(BitmapList* l, int n, uint32_t now) {
  std::vector<int64_t> out;
  for (int i = 0; i < n; ++i) out.push_back(BitmapListNextBlockAt(l, now));
  return out;
}

std::vector<int64_t> range(int64_t from, int64_t to) {
  std::vector<int64_t> v;
  for (int64_t i = from; i <= to; ++i) v.push_back(i);
  return v;
}

// Catches geometry errors: bits, bytes and buckets for a range.
TEST(Bitmap, CreateGeometry) {
  struct Case {
    int64_t fileSize, offset;
    int blockSize;
    unsigned totalBits, size;
    int buckets;
    int64_t firstBlock;
  } cases[] = {
      {4000, 0, 992, 5, 1, 1, 0},
      {992 * 16, 0, 992, 16, 2, 1, 0},
      {992LL * 8 * 800 + 1, 0, 992, 6401, 801, 2, 0},
      {992LL * 8 * 100 + 992 * 16, 992LL * 8 * 100, 992, 16, 2, 1, 800},
  };
  for (const Case& c : cases) {
    ListPtr l(CreateBitmapList(c.fileSize, c.offset, c.blockSize, 0));
    ASSERT_NE(l.list, nullptr);
    EXPECT_EQ(l->totalBits, c.totalBits);
    EXPECT_EQ(l->size, c.size);
    EXPECT_EQ(l->bucketCount, c.buckets);
    EXPECT_EQ(l->firstBlock, c.firstBlock);
    EXPECT_EQ(l->rtmo, 2000u);
    EXPECT_EQ(l->resendBucket, -1);
    EXPECT_EQ(l->window, 80000);
  }
  EXPECT_EQ(CreateBitmapList(100, 0, 0, 0), nullptr);
  EXPECT_EQ(CreateBitmapList(100, 100, 10, 0), nullptr);
  ListPtr empty(CreateBitmapList(0, 0, 0, 0));
  ASSERT_NE(empty.list, nullptr);
  EXPECT_EQ(empty->size, 0u);
  EXPECT_EQ(BitmapListNextBlockAt(empty.list, 1), -1);
}

// Catches blocks below firstBlock or past the range being set (a peer's
// block number must never reach storage outside the transfer).
TEST(Bitmap, SetBitRefusesOutsideRange) {
  ListPtr l(CreateBitmapList(992LL * 8 * 100 + 992 * 16, 992LL * 8 * 100, 992, 0));
  EXPECT_FALSE(BitmapListSetBit(l.list, 799));
  EXPECT_TRUE(BitmapListSetBit(l.list, 800));
  EXPECT_EQ(l->data[0], 0x80);
  EXPECT_FALSE(BitmapListSetBit(l.list, 800));  // already set
  EXPECT_FALSE(BitmapListSetBit(l.list, 816));  // bit 16: past totalBits
  EXPECT_FALSE(BitmapListSetBit(l.list, -1));
  EXPECT_TRUE(BitmapListSetBit(l.list, 815));
  EXPECT_FALSE(BitmapListClearBit(l.list, 816));
  EXPECT_FALSE(BitmapListClearBit(l.list, 799));
  EXPECT_EQ(l->setCount, 2);
}

// Catches positions that do not follow the held prefix: posFirst, usedLen,
// counts and the valid bitmap copy.
TEST(Bitmap, ReceiverPositions) {
  ListPtr l(CreateBitmapList(992 * 40, 0, 992, 0));
  for (int b = 0; b < 10; ++b) BitmapListSetBit(l.list, b);
  BitmapListSetBit(l.list, 20);
  EXPECT_EQ(l->posFirst, 1);
  EXPECT_EQ(l->usedLen, 3);
  EXPECT_EQ(BitmapListGetCount(l.list), 11);
  EXPECT_EQ(BitmapListGetFirstBitIndex(l.list), 8);
  uint8_t* copy = nullptr;
  int64_t first = -1;
  ASSERT_EQ(BitmapListGetValidBitmap(l.list, &copy, &first), 2);
  EXPECT_EQ(first, 8);
  EXPECT_EQ(copy[0], 0xC0);
  EXPECT_EQ(copy[1], 0x08);
  delete[] copy;
  EXPECT_TRUE(BitmapListClearBit(l.list, 3));  // a failed storage write
  EXPECT_EQ(l->posFirst, 0);
  EXPECT_EQ(BitmapListGetCount(l.list), 10);
  uint8_t node[4];
  int len = sizeof node;
  int64_t off = -1;
  EXPECT_EQ(BitmapListGetFirstNode(l.list, node, &len, &off), 0);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(node[0], 0xEF);
  EXPECT_EQ(off, 0);
  EXPECT_FALSE(BitmapListCheckCompleted(l.list));
  for (int b = 0; b < 40; ++b) BitmapListSetBit(l.list, b);
  EXPECT_TRUE(BitmapListCheckCompleted(l.list));
  EXPECT_EQ(CountBits(l->data, 5), 40);
}

// Catches a bucket stamped at the wrong moment: with 16 blocks the second
// byte opens after block 7 and stamps bucket 0 (8 * usedLen >= totalBits);
// a one-byte range stamps its bucket when the byte opens.
TEST(Bitmap, BucketStampedWhenItsLastByteOpens) {
  ListPtr l(CreateBitmapList(992 * 16, 0, 992, 0));
  EXPECT_EQ(nextBlocks(l.list, 8, 10), range(0, 7));
  EXPECT_EQ(l->buckets[0].sendTime, 0u);
  EXPECT_EQ(BitmapListNextBlockAt(l.list, 11), 8);
  EXPECT_EQ(l->usedLen, 2);
  EXPECT_EQ(l->buckets[0].sendTime, 11u);
  EXPECT_EQ(nextBlocks(l.list, 7, 12), range(9, 15));
  ListPtr five(CreateBitmapList(4000, 0, 992, 0));
  EXPECT_EQ(nextBlocks(five.list, 5, 20), range(0, 4));
  EXPECT_EQ(five->usedLen, 1);
  EXPECT_EQ(five->buckets[0].sendTime, 20u);
}

// Catches resends of blocks still in flight (the sender walking back over
// unacknowledged blocks at the end of the range or with the window full)
// and missing blocks never resent. After every block of the open range went
// out once, for each list (the whole range open; the window full mid-range)
// and each acknowledgement (none; some): nothing is due before the bucket's
// time-out, at the time-out each missing block once in order, then nothing
// again until the next time-out.
TEST(Bitmap, NothingIsResentBeforeItsBucketTimesOut) {
  struct Case {
    const char* name;
    int blocks;
    int window;                // bytes; 0 keeps the default
    int bucketBytes;           // 0: 800
    int openBlocks;            // blocks sent before the range or the window is full
    std::vector<uint8_t> ack;  // receiver's bitmap from block 0; empty: no ACK yet
    std::vector<int64_t> missing;
  } cases[] = {
      {"whole range, none acknowledged", 5, 0, 0, 5, {}, range(0, 4)},
      {"whole range, some acknowledged", 5, 0, 0, 5, {0xA0}, {1, 3, 4}},
      {"two buckets, none acknowledged", 6400 + 16, 0, 0, 6416, {}, range(0, 6415)},
      {"window full, none acknowledged", 64, 2, 1, 16, {}, range(0, 15)},
      {"window full, some acknowledged", 64, 2, 1, 16, {0xFE, 0x7F}, {7, 8}},
  };
  const uint32_t t0 = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListPtr l(CreateBitmapList(992LL * c.blocks, 0, 992, c.bucketBytes));
    if (c.window > 0) l->window = c.window;
    BitmapUpdateRTMO(l.list, 100);  // 500 ms
    EXPECT_EQ(nextBlocks(l.list, c.openBlocks, t0), range(0, c.openBlocks - 1));
    if (!c.ack.empty()) {
      ASSERT_EQ(BitmapListUpdateInfo(l.list, c.ack.data(), static_cast<int>(c.ack.size()), 0), 0);
    }
    for (uint32_t dt : {0u, 1u, 499u}) {
      EXPECT_EQ(BitmapListNextBlockAt(l.list, t0 + dt), kNoBlockDue) << "at +" << dt << " ms";
    }
    std::vector<int64_t> resent;
    for (size_t i = 0; i < c.missing.size(); ++i) {
      resent.push_back(BitmapListNextBlockAt(l.list, t0 + 500));
    }
    EXPECT_EQ(resent, c.missing);
    const uint32_t t1 = t0 + 500;
    for (uint32_t dt : {0u, 1u, 499u}) {
      EXPECT_EQ(BitmapListNextBlockAt(l.list, t1 + dt), kNoBlockDue) << "at +500+" << dt << " ms";
    }
    EXPECT_EQ(BitmapListNextBlockAt(l.list, t1 + 500), c.missing.front());
  }
}

// Catches a bucket that the send cursor skips without stamping (its bytes
// came open through the receiver's bitmap on a resumed transfer): its
// missing blocks must still be resent after the time-out.
TEST(Bitmap, BucketOpenedByTheReceiversBitmapIsResent) {
  ListPtr l(CreateBitmapList(992LL * 6400 * 2, 0, 992, 0));
  BitmapUpdateRTMO(l.list, 100);
  std::vector<uint8_t> held(1600, 0xFF);
  held[10] = 0x7F;  // block 80 missing in bucket 0
  ASSERT_EQ(BitmapListUpdateInfo(l.list, held.data(), 1600, 0), 0);
  EXPECT_EQ(BitmapListNextBlockAt(l.list, 100), 80);
  EXPECT_EQ(BitmapListNextBlockAt(l.list, 100), kNoBlockDue);
  EXPECT_EQ(l->buckets[0].sendTime, 100u);
  EXPECT_EQ(l->buckets[1].sendTime, 100u);
  EXPECT_EQ(BitmapListNextBlockAt(l.list, 599), kNoBlockDue);
  EXPECT_EQ(BitmapListNextBlockAt(l.list, 600), 80);
}

// Catches a window that lets the sender run past window bytes beyond the
// receiver's first incomplete byte, or one that stays shut after the
// receiver's first incomplete byte moved on.
TEST(Bitmap, WindowLimitsOpenBytes) {
  ListPtr l(CreateBitmapList(992 * 64, 0, 992, 0));
  l->window = 2;
  EXPECT_EQ(nextBlocks(l.list, 16, 1), range(0, 15));
  EXPECT_EQ(BitmapListNextBlockAt(l.list, 1), kNoBlockDue);
  const uint8_t ack[2] = {0xFF, 0xFF};
  ASSERT_EQ(BitmapListUpdateInfo(l.list, ack, 2, 0), 0);
  ASSERT_EQ(BitmapListUpdateFirstIndex(l.list, 16), 0);
  EXPECT_EQ(l->posFirst, 2);
  EXPECT_EQ(nextBlocks(l.list, 3, 1), (std::vector<int64_t>{16, 17, 18}));
}

// Catches resends that start before the bucket's time-out or never happen:
// a hole in bucket 0 is resent once now >= sendTime + rtmo, then new blocks
// continue and the bucket is stamped again.
TEST(Bitmap, OverdueBucketIsResentAfterRtmo) {
  ListPtr l(CreateBitmapList(992LL * 6400 * 2, 0, 992, 0));
  BitmapUpdateRTMO(l.list, 200);  // 500 ms
  const uint32_t t0 = 1000;
  EXPECT_EQ(nextBlocks(l.list, 6400, t0), range(0, 6399));
  EXPECT_EQ(l->buckets[0].sendTime, t0);  // stamped when byte 799 opened
  std::vector<uint8_t> ack(800, 0xFF);
  ack[12] = 0xF7;  // block 100 missing
  ASSERT_EQ(BitmapListUpdateInfo(l.list, ack.data(), 800, 0), 0);
  ASSERT_EQ(BitmapListUpdateFirstIndex(l.list, 96), 0);
  EXPECT_EQ(BitmapListNextBlockAt(l.list, t0 + 499), 6400);
  EXPECT_EQ(BitmapListNextBlockAt(l.list, t0 + 500), 100);
  EXPECT_EQ(l->resendBucket, 0);
  EXPECT_EQ(BitmapListNextBlockAt(l.list, t0 + 501), 6401);
  EXPECT_EQ(l->buckets[0].sendTime, t0 + 501u);
  EXPECT_EQ(l->resendBucket, -1);
}

// Catches the first-index update that fails to mark a full list complete.
TEST(Bitmap, UpdateFirstIndexPastEndCompletes) {
  ListPtr l(CreateBitmapList(992LL * 8 * 100 + 992 * 20, 992LL * 8 * 100, 992, 0));
  ASSERT_EQ(BitmapListUpdateFirstIndex(l.list, 8 * l->size + l->firstBlock), 0);
  EXPECT_EQ(l->posFirst, static_cast<int>(l->size) - 1);
  EXPECT_TRUE(BitmapListCheckCompleted(l.list));
  ListPtr m(CreateBitmapList(992 * 40, 992 * 8, 992, 0));
  ASSERT_EQ(BitmapListUpdateFirstIndex(m.list, 3), 0);  // below firstBlock: ignored
  EXPECT_EQ(m->posFirst, 0);
  EXPECT_FALSE(BitmapListCheckCompleted(m.list));
}

// Catches pieces copied outside the bitmap.
TEST(Bitmap, UpdateInfoRange) {
  ListPtr l(CreateBitmapList(992 * 8 * 20, 0, 992, 0));  // 20 bytes
  uint8_t piece[10] = {0xFF, 0xFF};
  EXPECT_EQ(BitmapListUpdateInfo(l.list, piece, 10, 8 * 16), KESTO_ERR_BITMAP_RANGE);
  EXPECT_EQ(l->usedLen, 0);
  EXPECT_EQ(BitmapListUpdateInfo(l.list, piece, 10, 8 * 10), 0);
  EXPECT_EQ(l->usedLen, 20);
  EXPECT_EQ(BitmapListUpdateInfo(l.list, piece, 1, -8), KESTO_ERR_BITMAP_RANGE);
}

// Catches a time-out rule off at its boundaries.
TEST(Bitmap, RtmoTable) {
  ListPtr l(CreateBitmapList(992, 0, 992, 0));
  struct Case {
    int rtt;
    unsigned rtmo;
  } cases[] = {{0, 500},     {100, 500},   {249, 500},   {250, 500},  {251, 502},
               {1000, 2000}, {2000, 4000}, {2001, 3001}, {4000, 6000}};
  for (const Case& c : cases) {
    BitmapUpdateRTMO(l.list, c.rtt);
    EXPECT_EQ(l->rtmo, c.rtmo) << c.rtt;
  }
}

// Catches an end-of-transfer time-out off the rule: rtt + the ACK gap +
// half an RTT (30 ms at least); no gap measured clears it.
TEST(Bitmap, TailRtmoTable) {
  ListPtr l(CreateBitmapList(992, 0, 992, 0));
  struct Case {
    int rtt, gap;
    unsigned tail;
  } cases[] = {{50, 25, 105}, {200, 50, 350}, {1, 10, 41}, {59, 10, 99}, {100, 200, 350}, {60, 0, 0}, {60, -1, 0}};
  for (const Case& c : cases) {
    BitmapUpdateTailRTMO(l.list, c.rtt, c.gap);
    EXPECT_EQ(l->tailRtmo, c.tail) << c.rtt << "/" << c.gap;
  }
}

// Catches the last missing blocks of a transfer waiting for the whole
// time-out, and blocks resent early while new ones remain: once the range
// was sent whole, the missing blocks are resent after the tail time-out
// when that is shorter, never before it; while the window holds the rest
// of the range back, after the whole time-out.
TEST(Bitmap, TailResendsFollowTheAckGap) {
  struct Case {
    const char* name;
    int blocks;
    int window;       // bytes; 0 keeps the default
    int bucketBytes;  // 0: 800
    int openBlocks;
    std::vector<uint8_t> ack;
    int rtt, gap;
    uint32_t dueAfter;  // ms after the last block opened
    int64_t first;      // the first block resent
  } cases[] = {
      {"whole range sent: the tail time-out", 5, 0, 0, 5, {0xA0}, 50, 25, 105, 1},
      {"two buckets sent whole", 6400 + 16, 0, 0, 6416, std::vector<uint8_t>(802, 0xFF), 50, 25, 105, 6408},
      {"window holds the range back: the whole time-out", 64, 2, 1, 16, {0xFE, 0x7F}, 50, 25, 500, 7},
      {"tail longer than the time-out", 5, 0, 0, 5, {0xA0}, 300, 400, 600, 1},
      {"no ACK gap measured", 5, 0, 0, 5, {0xA0}, 50, 0, 500, 1},
  };
  cases[1].ack.back() = 0x7F;  // block 6408 missing
  const uint32_t t0 = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListPtr l(CreateBitmapList(992LL * c.blocks, 0, 992, c.bucketBytes));
    if (c.window > 0) l->window = c.window;
    BitmapUpdateRTMO(l.list, c.rtt);
    BitmapUpdateTailRTMO(l.list, c.rtt, c.gap);
    EXPECT_EQ(nextBlocks(l.list, c.openBlocks, t0), range(0, c.openBlocks - 1));
    ASSERT_EQ(BitmapListUpdateInfo(l.list, c.ack.data(), static_cast<int>(c.ack.size()), 0), 0);
    EXPECT_EQ(BitmapListNextBlockAt(l.list, t0 + c.dueAfter - 1), kNoBlockDue);
    EXPECT_EQ(BitmapListNextBlockAt(l.list, t0 + c.dueAfter), c.first);
  }
}

// Catches a receiver that takes the end of the range as reached before a

// Catches a sender that resends after an ACK outage what the receiver's next
// bitmap would show it holds: an overdue bucket goes again only once a report
// came after its blocks could have arrived (the round trip and half of it,
// 30 ms at least, after its send); while reports stay away for two
// time-outs, one block per time-out goes as a probe and the bucket stays
// due; a list that never had a report keeps the time-out alone.
TEST(Bitmap, ResendsWaitForAReportMadeAfterTheSend) {
  struct Step {
    uint32_t at;     // ms after the range was sent
    int64_t expect;  // NextBlock's answer
  };
  struct Case {
    const char* name;
    std::vector<uint32_t> reports;  // ms after the range was sent
    std::vector<Step> steps;
  } cases[] = {
      {"no report ever: the time-out alone", {}, {{499, kNoBlockDue}, {500, 1}, {500, 3}, {500, kNoBlockDue}}},
      {"report after the blocks could arrive", {225}, {{499, kNoBlockDue}, {500, 1}, {500, 3}}},
      {"report too early: waits for the next", {224, 700}, {{500, kNoBlockDue}, {699, kNoBlockDue}, {700, 1}}},
      {"reports stop: one probe per time-out",
       {100},
       {{500, kNoBlockDue}, {1099, kNoBlockDue}, {1100, 1}, {1100, kNoBlockDue}, {1599, kNoBlockDue}, {1600, 1}}},
  };
  const uint32_t t0 = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListPtr l(CreateBitmapList(992LL * 5, 0, 992, 0));
    BitmapUpdateRTMO(l.list, 150);  // 500 ms; reports count from 150 + 75 ms after a send
    EXPECT_EQ(nextBlocks(l.list, 5, t0), range(0, 4));
    const uint8_t held = 0xA8;  // blocks 1 and 3 missing
    ASSERT_EQ(BitmapListUpdateInfo(l.list, &held, 1, 0), 0);
    size_t r = 0;
    for (const Step& step : c.steps) {
      while (r < c.reports.size() && c.reports[r] <= step.at) BitmapListNoteReportAt(l.list, t0 + c.reports[r++]);
      EXPECT_EQ(BitmapListNextBlockAt(l.list, t0 + step.at), step.expect) << "at +" << step.at;
    }
  }
}
// block of its last byte arrived.
TEST(Bitmap, ReceiverReachedEnd) {
  ListPtr l(CreateBitmapList(992 * 20, 0, 992, 0));  // 3 bytes, the last holds blocks 16..19
  EXPECT_FALSE(BitmapListReachedEnd(l.list));
  bool reached = true;
  ASSERT_TRUE(BitmapListSetBit(l.list, 15, &reached));
  EXPECT_FALSE(reached);
  EXPECT_FALSE(BitmapListReachedEnd(l.list));
  ASSERT_TRUE(BitmapListSetBit(l.list, 17, &reached));
  EXPECT_TRUE(reached);  // the first of the last byte: the receiver ACKs the tail at once
  EXPECT_TRUE(BitmapListReachedEnd(l.list));
  ASSERT_TRUE(BitmapListSetBit(l.list, 19, &reached));
  EXPECT_FALSE(reached);  // only once
  ASSERT_TRUE(BitmapListSetBit(l.list, 3, &reached));
  EXPECT_FALSE(reached);
  EXPECT_FALSE(BitmapListSetBit(l.list, 17, &reached));
  EXPECT_FALSE(reached);
  ListPtr empty(CreateBitmapList(0, 0, 992, 0));
  EXPECT_FALSE(BitmapListReachedEnd(empty.list));
}

}  // namespace
}  // namespace kesto
