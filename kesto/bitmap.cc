// Block bitmap: bit updates, reported positions and the sender's next-block
// choice.
#include "kesto/bitmap.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <new>

#include "kesto/kesto.h"
#include "kesto/log.h"
#include "kesto/time.h"

namespace kesto {
namespace {

constexpr int kTailMarginMinMs = 30;  // least allowance for queue and jitter past rtt + ACK gap

inline bool bitSet(const uint8_t* d, int64_t i) { return d[i >> 3] & (0x80u >> (i & 7)); }

// First clear bit in [from, to], or -1. Skips whole 0xFF bytes and words.
int64_t findClear(const uint8_t* d, int64_t from, int64_t to) {
  int64_t i = from < 0 ? 0 : from;
  for (; i <= to && (i & 7); ++i) {
    if (!bitSet(d, i)) return i;
  }
  while (i + 63 <= to) {
    uint64_t w;
    std::memcpy(&w, d + (i >> 3), sizeof w);
    if (w != ~uint64_t{0}) break;
    i += 64;
  }
  for (; i + 7 <= to; i += 8) {
    uint8_t b = d[i >> 3];
    if (b != 0xFF) return i + std::countl_one(b);
  }
  for (; i <= to; ++i) {
    if (!bitSet(d, i)) return i;
  }
  return -1;
}

void advancePosFirst(BitmapList* l) {
  while (l->posFirst < l->usedLen && l->data[l->posFirst] == 0xFF) ++l->posFirst;
}

// Bit index of a block, or -1 when the block lies outside the list.
int64_t bitOf(const BitmapList* l, int64_t blockNumber) {
  int64_t bit = blockNumber - l->firstBlock;
  return (bit < 0 || bit >= static_cast<int64_t>(l->totalBits)) ? -1 : bit;
}

// End (exclusive) of a bucket's bits, within the range.
int64_t bucketEnd(const BitmapList* l, const BucketRec& b) {
  int64_t end = static_cast<int64_t>(b.startBit) + 8 * static_cast<int64_t>(b.bytes);
  return end < l->totalBits ? end : static_cast<int64_t>(l->totalBits);
}

uint32_t stamp(uint32_t now) { return now ? now : 1; }  // 0 means "not sent"

// The byte usedLen - 1 was just opened: when it completes its bucket (or the
// range), the bucket counts as sent from now.
void stampOpened(BitmapList* l, uint32_t now) {
  if (l->usedLen % l->bucketBytes == 0 || 8 * static_cast<int64_t>(l->usedLen) >= l->totalBits) {
    int k = (l->usedLen - 1) / l->bucketBytes;
    l->buckets[k].sendTime = stamp(now);
    KESTO_LOG(kLogDebug, "Send bucket [%d] first time \n", k);
  }
}

// The send cursor moved from bit `from` to bit `to`: a bucket it left behind
// that was never stamped (its bytes came open through the receiver's
// bitmap, as on a resumed transfer) counts as sent from now, so its missing
// blocks are resent after the time-out like any other's.
void stampPassed(BitmapList* l, int64_t from, int64_t to, uint32_t now) {
  const int64_t bucketBits = 8 * static_cast<int64_t>(l->bucketBytes);
  int64_t last = to >= l->totalBits ? l->bucketCount : to / bucketBits;
  for (int64_t k = from / bucketBits; k < last && k < l->bucketCount; ++k) {
    if (l->buckets[k].sendTime == 0) l->buckets[k].sendTime = stamp(now);
  }
}

}  // namespace

BucketRec* BucketRecCreate(unsigned sizeBytes, int bucketBytes, int* count) {
  if (bucketBytes <= 0) return nullptr;
  int n = sizeBytes == 0 ? 0 : static_cast<int>((sizeBytes - 1) / bucketBytes + 1);
  BucketRec* b = new (std::nothrow) BucketRec[n > 0 ? n : 1];
  if (!b) return nullptr;
  for (int i = 0; i < n; ++i) {
    b[i].startBit = static_cast<unsigned>(8u * bucketBytes * i);
    unsigned left = sizeBytes - static_cast<unsigned>(bucketBytes) * i;
    b[i].bytes = left < static_cast<unsigned>(bucketBytes) ? static_cast<int>(left) : bucketBytes;
  }
  *count = n;
  return b;
}

void BucketRecDestroy(BucketRec* buckets) { delete[] buckets; }

bool BitmapListInit(BitmapList* l, int64_t fileSize, int64_t offset, int blockSize) {
  if (fileSize <= 0 || blockSize <= 0 || offset < 0 || offset >= fileSize || l->data) return false;
  int64_t first = offset / blockSize;
  int64_t e = (fileSize - 1) / blockSize - first;
  if (e + 1 > INT_MAX) return false;
  unsigned size = static_cast<unsigned>(e / 8 + 1);
  uint8_t* data = new (std::nothrow) uint8_t[size]();
  int count = 0;
  BucketRec* buckets = data ? BucketRecCreate(size, l->bucketBytes, &count) : nullptr;
  if (!buckets) {
    delete[] data;
    return false;
  }
  l->fileSize = fileSize;
  l->blockSize = blockSize;
  l->offset = offset;
  l->firstBlock = first;
  l->totalBits = static_cast<unsigned>(e + 1);
  l->size = size;
  l->data = data;
  l->buckets = buckets;
  l->bucketCount = count;
  return true;
}

BitmapList* CreateBitmapList(int64_t fileSize, int64_t offset, int blockSize, int bucketBytes) {
  if (bucketBytes < 0 || fileSize < 0) return nullptr;
  BitmapList* l = new (std::nothrow) BitmapList;
  if (!l) return nullptr;
  l->bucketBytes = bucketBytes == 0 ? kBucketBytes : bucketBytes;
  l->blockSize = blockSize;
  TimeNow(&l->listClock);
  if (fileSize > 0 && !BitmapListInit(l, fileSize, offset, blockSize)) {
    delete l;
    return nullptr;
  }
  return l;
}

int DestroyBitmapList(BitmapList* l) {
  if (!l) return 0;
  delete[] l->data;
  BucketRecDestroy(l->buckets);
  delete l;
  return 0;
}

bool BitmapListSetBit(BitmapList* l, int64_t blockNumber, bool* reachedEnd) {
  if (reachedEnd) *reachedEnd = false;
  std::lock_guard<std::mutex> g(l->lock);
  int64_t bit = bitOf(l, blockNumber);
  if (bit < 0 || bitSet(l->data, bit)) return false;
  l->data[bit >> 3] |= static_cast<uint8_t>(0x80u >> (bit & 7));
  int byteEnd = static_cast<int>(bit / 8 + 1);
  if (l->usedLen < byteEnd) {
    if (reachedEnd) *reachedEnd = 8 * static_cast<int64_t>(byteEnd) >= l->totalBits;
    l->usedLen = byteEnd;
  }
  advancePosFirst(l);
  l->setCount.fetch_add(1, std::memory_order_relaxed);
  return true;
}

bool BitmapListClearBit(BitmapList* l, int64_t blockNumber) {
  std::lock_guard<std::mutex> g(l->lock);
  int64_t bit = bitOf(l, blockNumber);
  if (bit < 0 || !bitSet(l->data, bit)) return false;
  l->data[bit >> 3] &= static_cast<uint8_t>(~(0x80u >> (bit & 7)));
  if (bit / 8 < l->posFirst) l->posFirst = static_cast<int>(bit / 8);
  l->setCount.fetch_sub(1, std::memory_order_relaxed);
  return true;
}

int BitmapListUpdateInfo(BitmapList* l, const uint8_t* bytes, int n, int64_t blockNumber) {
  KESTO_LOG(kLogDebug, "Update bitmap: off: %u , len %d\n", static_cast<unsigned>(blockNumber), n);
  std::lock_guard<std::mutex> g(l->lock);
  int64_t byte = (blockNumber - l->firstBlock) / 8;
  if (n < 0 || byte < 0 || byte + n > static_cast<int64_t>(l->size)) return KESTO_ERR_BITMAP_RANGE;
  if (n > 0) std::memcpy(l->data + byte, bytes, n);
  if (l->usedLen < byte + n) l->usedLen = static_cast<int>(byte + n);
  advancePosFirst(l);
  KESTO_LOG(kLogDebug, "posFirst %d, %d \n", l->posFirst, l->usedLen);
  return 0;
}

int BitmapListUpdateFirstIndex(BitmapList* l, int64_t blockNumber) {
  KESTO_LOG(kLogDebug, "Update first index %u \n", static_cast<unsigned>(blockNumber));
  std::lock_guard<std::mutex> g(l->lock);
  int64_t rel = blockNumber - l->firstBlock;
  if (rel < 0 || l->size == 0) return 0;
  int64_t pf = (rel + 1) / 8;
  if (pf >= static_cast<int64_t>(l->size)) {
    pf = l->size - 1;
    l->setCount.store(static_cast<int>(l->totalBits), std::memory_order_relaxed);
  }
  l->posFirst = static_cast<int>(pf);
  if (l->usedLen < l->posFirst) l->usedLen = l->posFirst;
  l->firstBucket = l->posFirst / l->bucketBytes;
  return 0;
}

bool BitmapListCheckCompleted(const BitmapList* l) {
  return l->setCount.load(std::memory_order_relaxed) == static_cast<int>(l->totalBits);
}

int CountBits(const uint8_t* bytes, int n) {
  int c = 0;
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, bytes + i, sizeof w);
    c += std::popcount(w);
  }
  for (; i < n; ++i) c += std::popcount(static_cast<unsigned>(bytes[i]));
  return c;
}

int64_t BitmapListGetCount(BitmapList* l) {
  std::lock_guard<std::mutex> g(l->lock);
  int n = l->usedLen - l->posFirst;
  return l->firstBlock + 8 * static_cast<int64_t>(l->posFirst) + (n > 0 ? CountBits(l->data + l->posFirst, n) : 0);
}

int64_t BitmapListGetFirstBitIndex(BitmapList* l) {
  std::lock_guard<std::mutex> g(l->lock);
  return l->firstBlock + 8 * static_cast<int64_t>(l->posFirst);
}

int BitmapListGetValidBitmap(BitmapList* l, uint8_t** copyOut, int64_t* firstBitOut) {
  std::lock_guard<std::mutex> g(l->lock);
  int n = l->usedLen - l->posFirst;
  if (n <= 0) return 0;
  uint8_t* copy = new (std::nothrow) uint8_t[n];
  if (!copy) return 0;
  std::memcpy(copy, l->data + l->posFirst, n);
  *copyOut = copy;
  *firstBitOut = l->firstBlock + 8 * static_cast<int64_t>(l->posFirst);
  return n;
}

int BitmapListGetFirstNode(BitmapList* l, uint8_t* buffer, int* inOutLength, int64_t* offsetOut) {
  int n = l->usedLen - l->posFirst;
  if (n < 0) n = 0;
  if (n > *inOutLength) n = *inOutLength;
  if (n > 0) std::memcpy(buffer, l->data + l->posFirst, n);
  *inOutLength = n;
  *offsetOut = l->offset;
  return 0;
}

int64_t BitmapListNextBlock(BitmapList* l) { return BitmapListNextBlockAt(l, TimeNowJiffies(&l->listClock)); }

int64_t BitmapListNextBlockAt(BitmapList* l, uint32_t now) {
  std::lock_guard<std::mutex> g(l->lock);
  if (l->totalBits == 0) return -1;
  const int64_t total = l->totalBits;
  const int64_t floorBit = 8 * static_cast<int64_t>(l->posFirst);
  uint32_t rtmo = l->rtmo.load(std::memory_order_relaxed);
  // Everything was sent once: nothing new waits behind the resends, so the
  // last missing blocks are resent once their ACK is overdue rather than
  // after the whole time-out.
  const uint32_t tail = l->tailRtmo.load(std::memory_order_relaxed);
  if (tail > 0 && tail < rtmo && l->usedLen >= static_cast<int>(l->size) && l->sendCursor >= total) rtmo = tail;

  // 1. Finish the bucket being resent.
  if (l->resendBucket >= 0) {
    BucketRec& b = l->buckets[l->resendBucket];
    int64_t end = bucketEnd(l, b);
    int64_t i = findClear(l->data, l->resendPos, end - 1);
    if (i >= 0) {
      l->resendPos = static_cast<int>(i + 1);
      if (l->resendPos >= end) {
        b.sendTime = stamp(now);
        l->resendBucket = -1;
      }
      ++l->nextResent;
      return i + l->firstBlock;
    }
    b.sendTime = stamp(now);
    l->resendBucket = -1;
  }

  // 2. Start resending the first overdue bucket that misses blocks, when a
  // report says what it misses.
  const uint32_t report = l->reportTime.load(std::memory_order_relaxed);
  const uint32_t rtt = l->reportRtt.load(std::memory_order_relaxed);
  const uint32_t lag = rtt + std::max<uint32_t>(rtt / 2, kTailMarginMinMs);
  const bool silent = report != 0 && now - report >= 2 * rtmo && static_cast<int32_t>(now - report) > 0;
  for (int k = l->firstBucket; k < l->bucketCount; ++k) {
    BucketRec& b = l->buckets[k];
    if (b.sendTime == 0) break;
    if (now < b.sendTime + rtmo) continue;
    int64_t start = b.startBit > floorBit ? b.startBit : floorBit;
    int64_t end = bucketEnd(l, b);
    if (report != 0 && static_cast<int32_t>(report - (b.sendTime + lag)) < 0) {
      // No report yet covers this bucket's last send.
      if (!silent || (l->probeTime != 0 && now - l->probeTime < rtmo)) continue;
      int64_t j = findClear(l->data, start, end - 1);
      if (j < 0) continue;
      l->probeTime = stamp(now);
      ++l->nextProbed;
      return j + l->firstBlock;
    }
    l->resendBucket = k;
    int64_t j = findClear(l->data, start, end - 1);
    if (j >= 0) {
      l->resendPos = static_cast<int>(j + 1);
      KESTO_LOG(kLogInfo, "Start resent bucket %d, block id %d\n", k, static_cast<int>(j));
      if (l->resendPos >= end) {
        b.sendTime = stamp(now);
        l->resendBucket = -1;
      }
      ++l->nextResent;
      return j + l->firstBlock;
    }
    l->resendPos = static_cast<int>(end);  // nothing missing: stamped by the next call
  }

  // 3. New blocks in order, opening one more byte when the open range is
  // done. The cursor only moves forward: a block that was sent once comes
  // back only through its bucket's time-out (step 2), never while it may
  // still be in flight.
  if (l->usedLen < 1) {
    l->usedLen = 1;
    stampOpened(l, now);
  }
  int64_t end = 8 * static_cast<int64_t>(l->usedLen) - 1;
  if (end > total - 1) end = total - 1;
  if (l->sendCursor <= end) {
    int64_t i = findClear(l->data, l->sendCursor, end);
    const int64_t from = l->sendCursor;
    l->sendCursor = i >= 0 ? i + 1 : end + 1;
    stampPassed(l, from, l->sendCursor, now);
    if (i >= 0) return i + l->firstBlock;
  }
  if (l->usedLen - l->posFirst < l->window && l->usedLen < static_cast<int>(l->size)) {
    int64_t bit = 8 * static_cast<int64_t>(l->usedLen);
    ++l->usedLen;
    l->sendCursor = bit + 1;
    stampOpened(l, now);
    return bit + l->firstBlock;
  }

  // 4. Nothing is due: the whole range (or the window) is open and every
  // missing block waits for its bucket's time-out.
  ++l->nextIdle;
  return kNoBlockDue;
}

void BitmapUpdateRTMO(BitmapList* l, int rttMs) {
  int64_t r = 2 * static_cast<int64_t>(rttMs);
  unsigned v;
  if (r <= 499) {
    v = 500;
  } else if (r > 4000) {
    v = static_cast<unsigned>(static_cast<int64_t>(rttMs) * 3 / 2);
  } else {
    v = static_cast<unsigned>(r);
  }
  l->rtmo.store(v, std::memory_order_relaxed);
  if (rttMs > 0) l->reportRtt.store(static_cast<unsigned>(rttMs), std::memory_order_relaxed);
}

void BitmapListNoteReport(BitmapList* l) { BitmapListNoteReportAt(l, TimeNowJiffies(&l->listClock)); }

void BitmapListNoteReportAt(BitmapList* l, uint32_t now) { l->reportTime.store(stamp(now), std::memory_order_relaxed); }

void BitmapUpdateTailRTMO(BitmapList* l, int rttMs, int ackGapMs) {
  if (ackGapMs <= 0 || rttMs < 0) {
    l->tailRtmo.store(0, std::memory_order_relaxed);
    return;
  }
  const int64_t margin = std::max<int64_t>(rttMs / 2, kTailMarginMinMs);
  l->tailRtmo.store(static_cast<unsigned>(std::min<int64_t>(rttMs + margin + ackGapMs, UINT_MAX)),
                    std::memory_order_relaxed);
}

bool BitmapListReachedEnd(BitmapList* l) {
  std::lock_guard<std::mutex> g(l->lock);
  return l->totalBits > 0 && 8 * static_cast<int64_t>(l->usedLen) >= l->totalBits;
}

}  // namespace kesto
