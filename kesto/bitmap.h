// Block bitmap of a transfer: one bit per block of the range (most
// significant bit first, 1 = the receiver holds the block), the positions the
// receiver reports and the sender's choice of the next block to send, with
// per-bucket retransmission time-outs.
//
// Block n covers bytes n * blockSize .. (n + 1) * blockSize - 1; bit i is
// block firstBlock + i. All functions take `lock` except where noted.
#pragma once

#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace kesto {

inline constexpr int kBucketBytes = 800;   // bitmap bytes per bucket
inline constexpr int kSendWindow = 80000;  // bytes the sender may open past posFirst
inline constexpr unsigned kInitialRtmo = 2000;

struct BucketRec {
  int reserved = 0;
  uint32_t sendTime = 0;  // list-clock ms of the last (re)send; 0 = not sent completely
  unsigned startBit = 0;  // 8 * kBucketBytes * index
  int bytes = 0;          // kBucketBytes, the last bucket the remainder
};

struct BitmapList {
  int64_t fileSize = 0;  // end of the range in bytes
  int blockSize = 0;
  int bucketBytes = kBucketBytes;
  int64_t sendCursor = 0;   // sender: next bit of the sequential scan
  uint8_t* data = nullptr;  // owned; `size` bytes
  unsigned size = 0;
  unsigned totalBits = 0;        // blocks in the range
  std::atomic<int> setCount{0};  // bits set (receiver); read without the lock
  int64_t offset = 0;            // byte offset of block firstBlock
  int64_t firstBlock = 0;        // offset / blockSize
  int posFirst = 0;              // first byte of data that is not 0xFF
  int usedLen = 0;               // bytes in use (receiver: up to the highest set; sender: opened)
  int window = kSendWindow;
  std::mutex lock;               // guards data and every position below it
  BucketRec* buckets = nullptr;  // owned
  int bucketCount = 0;
  int resendBucket = -1;
  int resendPos = 0;
  int firstBucket = 0;
  std::atomic<unsigned> rtmo{kInitialRtmo};  // ms; set without the lock
  // ms; the time-out once every block of the range was sent (0: none known).
  std::atomic<unsigned> tailRtmo{0};
  // Sender: list-clock ms of the receiver's latest bitmap report (0: none
  // yet) and the round trip the last RTMO came from. A bucket is resent only
  // once a report came that was made after its blocks could have arrived;
  // while reports stay away (an ACK outage) the sender probes with one block
  // per time-out instead of resending what may well have arrived.
  std::atomic<uint32_t> reportTime{0};
  std::atomic<unsigned> reportRtt{0};
  uint32_t probeTime = 0;       // the last probe while reports stayed away
  int64_t nextProbed = 0;       // for the trace: probes sent
  struct timeval listClock {};  // creation time; bucket send times count from it
  int64_t loadedEnd = 0;        // checkpoint lists: end of the data known to be valid
  // Sender, for the rate-control trace: blocks NextBlock returned from an
  // overdue bucket, and calls that found nothing due.
  int64_t nextResent = 0;
  int64_t nextIdle = 0;
};

// A list for the blocks of [offset, fileSize), or an empty list when fileSize
// is 0 (the checkpoint reader fills it). bucketBytes 0 means 800. Null on a
// bad argument (blockSize <= 0, offset outside the range, more than 2^32
// blocks) or when memory runs out.
BitmapList* CreateBitmapList(int64_t fileSize, int64_t offset, int blockSize, int bucketBytes);
// Gives an empty list (fileSize 0) the zeroed bitmap and buckets of
// [offset, fileSize): false on a bad argument or when memory runs out. For
// the checkpoint reader.
bool BitmapListInit(BitmapList* list, int64_t fileSize, int64_t offset, int blockSize);
// Frees everything; 0. Null is ignored.
int DestroyBitmapList(BitmapList* list);

// Bucket records for a bitmap of sizeBytes bytes; null when memory runs out.
BucketRec* BucketRecCreate(unsigned sizeBytes, int bucketBytes, int* count);
void BucketRecDestroy(BucketRec* buckets);

// Sets / clears the bit of a block: true when it changed. Blocks below
// firstBlock or at or above firstBlock + totalBits are refused (false).
// `reachedEnd`, when given, is set to whether this bit is the first of the
// range's last byte to arrive (BitmapListReachedEnd turned true with it).
bool BitmapListSetBit(BitmapList* list, int64_t blockNumber, bool* reachedEnd = nullptr);
bool BitmapListClearBit(BitmapList* list, int64_t blockNumber);

// Sender: copies n bitmap bytes whose first bit is blockNumber (an ACK piece
// or a handshake bitmap): 0, or KESTO_ERR_BITMAP_RANGE with nothing copied.
int BitmapListUpdateInfo(BitmapList* list, const uint8_t* bytes, int n, int64_t blockNumber);
// Sender: the receiver's first incomplete block (every block below it held).
// A block number below firstBlock is ignored. 0.
int BitmapListUpdateFirstIndex(BitmapList* list, int64_t blockNumber);

// setCount == totalBits; no lock.
bool BitmapListCheckCompleted(const BitmapList* list);
// Blocks held: firstBlock + 8 * posFirst + bits set in posFirst .. usedLen - 1.
int64_t BitmapListGetCount(BitmapList* list);
// firstBlock + 8 * posFirst.
int64_t BitmapListGetFirstBitIndex(BitmapList* list);
// Copies bytes posFirst .. usedLen - 1 into a new buffer (caller frees with
// delete[]), with the block number of its first bit: the count, 0 when none
// or no memory.
int BitmapListGetValidBitmap(BitmapList* list, uint8_t** copyOut, int64_t* firstBitOut);
// Copies min(usedLen - posFirst, *inOutLength) bytes from posFirst, sets
// *inOutLength to that count and *offsetOut to `offset` (bytes). For the
// handshake writer; no lock (no other thread uses the list then). 0.
int BitmapListGetFirstNode(BitmapList* list, uint8_t* buffer, int* inOutLength, int64_t* offsetOut);

// Population count of n bytes.
int CountBits(const uint8_t* bytes, int n);

// NextBlock's answer when nothing is due: every block of the open range was
// sent, and the missing ones wait for their bucket's time-out.
inline constexpr int64_t kNoBlockDue = -2;

// Sender: the next block to send: the missing blocks of overdue buckets
// first (a bucket is overdue rtmo ms after it was last sent or resent; once
// every block of the range was sent, tailRtmo ms when that is set and
// shorter), then new blocks in order within the window. A block is never
// sent again before its bucket's time-out, so blocks still in flight are
// not resent. Once the receiver has reported its bitmap, an overdue bucket
// is resent only when a report came at least the round trip plus half of it
// (30 ms at least) after the bucket was sent: without one, what it misses
// in this list may well have arrived. When no report came for two
// time-outs, one missing block of the oldest overdue bucket goes out per
// time-out as a probe (the bucket stays overdue for the next report). Returns
// kNoBlockDue when nothing is due, -1 for an empty list. Allocation-free.
int64_t BitmapListNextBlock(BitmapList* list);
// The same at a given list-clock time (ms since listClock), for tests.
int64_t BitmapListNextBlockAt(BitmapList* list, uint32_t nowMs);

// rtmo from an RTT: 2 * rtt, at least 500; rtt * 3 / 2 when 2 * rtt > 4000.
// Also keeps the RTT for the report rule of NextBlock.
void BitmapUpdateRTMO(BitmapList* list, int rttMs);
// Sender: the receiver's bitmap was reported now (an ACK's bitmap entry was
// applied); the At form takes the list-clock time, for tests.
void BitmapListNoteReport(BitmapList* list);
void BitmapListNoteReportAt(BitmapList* list, uint32_t nowMs);
// tailRtmo from an RTT and the time between the receiver's last ACKs (the
// longer of the last two gaps): a block sent now is known received after
// rtt + ackGap, plus half an RTT (at least 30 ms) for the queue and jitter.
// A gap of 0 or less (none measured yet) clears it.
void BitmapUpdateTailRTMO(BitmapList* list, int rttMs, int ackGapMs);
// Receiver: true once a block of the range's last byte arrived (the sender
// has sent the whole range once).
bool BitmapListReachedEnd(BitmapList* list);

}  // namespace kesto
