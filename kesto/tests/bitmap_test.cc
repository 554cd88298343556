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

// Catches a sender that opens a second byte of a one-byte bitmap or stops
// after the last block instead of resending holes from bit 0.
TEST(Bitmap, FiveBlockTrace) {
  ListPtr l(CreateBitmapList(4000, 0, 992, 0));
  EXPECT_EQ(nextBlocks(l.list, 8, 5), (std::vector<int64_t>{0, 1, 2, 3, 4, 0, 1, 2}));
  EXPECT_EQ(l->usedLen, 1);
  const uint8_t ack[1] = {0xA0};  // receiver holds blocks 0 and 2
  ASSERT_EQ(BitmapListUpdateInfo(l.list, ack, 1, 0), 0);
  EXPECT_EQ(nextBlocks(l.list, 5, 6), (std::vector<int64_t>{3, 4, 1, 3, 4}));
}

// Catches a bucket stamped at the wrong moment: with 16 blocks the second
// byte opens after block 7 and stamps bucket 0 (8 * usedLen >= totalBits).
TEST(Bitmap, SixteenBlockTraceStampsBucket) {
  ListPtr l(CreateBitmapList(992 * 16, 0, 992, 0));
  EXPECT_EQ(nextBlocks(l.list, 8, 10), range(0, 7));
  EXPECT_EQ(l->buckets[0].sendTime, 0u);
  EXPECT_EQ(BitmapListNextBlockAt(l.list, 11), 8);
  EXPECT_EQ(l->usedLen, 2);
  EXPECT_EQ(l->buckets[0].sendTime, 11u);
  EXPECT_EQ(nextBlocks(l.list, 7, 12), range(9, 15));
  EXPECT_EQ(BitmapListNextBlockAt(l.list, 13), 0);  // wrap: nothing acknowledged
}

// Catches a window that lets the sender run past window bytes beyond the
// receiver's first incomplete byte.
TEST(Bitmap, WindowLimitsOpenBytes) {
  ListPtr l(CreateBitmapList(992 * 64, 0, 992, 0));
  l->window = 2;
  EXPECT_EQ(nextBlocks(l.list, 16, 1), range(0, 15));
  EXPECT_EQ(BitmapListNextBlockAt(l.list, 1), 0);  // window full: earliest missing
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
  } cases[] = {{0, 500}, {100, 500}, {249, 500}, {250, 500}, {251, 502},
               {1000, 2000}, {2000, 4000}, {2001, 3001}, {4000, 6000}};
  for (const Case& c : cases) {
    BitmapUpdateRTMO(l.list, c.rtt);
    EXPECT_EQ(l->rtmo, c.rtmo) << c.rtt;
  }
}

}  // namespace
}  // namespace kesto
