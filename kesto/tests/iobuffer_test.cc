// I/O buffer: gathering and write-behind order, zero filling, back-pressure,
// failed writes reaching the caller, and read-ahead / miss reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kesto/iobuffer.h"
#include "kesto/kesto.h"
#include "memory_storage.h"
#include "testing/temp_dir.h"

namespace kesto {
namespace {

using kesto_test::MemoryStorage;
using Call = MemoryStorage::Call;

constexpr int kBlock = 992;
constexpr int kGather = 992 * 128;  // a receiver's buffer

// Block n's payload: bytes derived from their file offset.
std::string blockBytes(int64_t offset, int len) {
  std::string s(len, '\0');
  for (int i = 0; i < len; ++i) s[i] = static_cast<char>((offset + i) * 131 % 251);
  return s;
}

int writeBlock(IOBuffer* io, int64_t block) {
  std::string b = blockBytes(block * kBlock, kBlock);
  return IOBufferWriteAt(io, block * kBlock, b.data(), kBlock);
}

std::vector<Call> dataCalls(MemoryStorage& s) {
  std::vector<Call> out;
  for (const Call& c : s.Calls()) {
    if (c.op == "Write" || c.op == "WriteAt" || c.op == "Seek") out.push_back(c);
  }
  return out;
}

MATCHER_P3(IsCall, op, offset, length, "") { return arg.op == op && arg.offset == offset && arg.length == length; }

// Catches gathering that writes per block, and a destroy that loses the
// gathering block: 128 in-order blocks become one write of 126,976 bytes.
TEST(IOBufferWrite, GathersInOrderBlocks) {
  MemoryStorage s;
  s.Put("f", "");
  IOBuffer* io = CreateIOBuffer("f", kIOModeWrite, kGather, s.ops(), 0);
  ASSERT_NE(io, nullptr);
  for (int b = 0; b < 129; ++b) ASSERT_EQ(writeBlock(io, b), kBlock);
  ASSERT_EQ(IOBufferWaitWritten(io, IOBufferHandOver(io), -1), 0);
  EXPECT_THAT(dataCalls(s), ::testing::ElementsAre(IsCall("Write", 0, kGather), IsCall("Write", kGather, kBlock)));
  EXPECT_EQ(DestroyIOBuffer(io), 0);
  EXPECT_EQ(s.Get("f"), blockBytes(0, 129 * kBlock));
}

// Catches a late block that breaks the gathering block: a resend for an
// offset already written goes alone with WriteAt and gathering continues.
TEST(IOBufferWrite, LateBlockWrittenAlone) {
  MemoryStorage s;
  s.Put("f", "");
  IOBuffer* io = CreateIOBuffer("f", kIOModeWrite, kGather, s.ops(), 0);
  ASSERT_NE(io, nullptr);
  for (int b : {0, 1, 2, 3, 5}) ASSERT_EQ(writeBlock(io, b), kBlock);  // 5 starts a new block
  ASSERT_EQ(writeBlock(io, 1), kBlock);                                // resent: late
  ASSERT_EQ(writeBlock(io, 6), kBlock);                                // continues 5
  EXPECT_EQ(DestroyIOBuffer(io), 0);
  EXPECT_THAT(dataCalls(s), ::testing::ElementsAre(IsCall("Write", 0, 4 * kBlock), IsCall("WriteAt", kBlock, kBlock),
                                                   IsCall("Seek", 4 * kBlock, 0), IsCall("Write", 4 * kBlock, kBlock),
                                                   IsCall("Write", 5 * kBlock, 2 * kBlock)));
  EXPECT_EQ(s.Get("f"), blockBytes(0, 4 * kBlock) + std::string(kBlock, '\0') + blockBytes(5 * kBlock, 2 * kBlock));
}

// Catches a first write past the end that leaves garbage or a hole, and a
// zero fill that overwrites data known to be valid.
TEST(IOBufferWrite, ZeroFillUnlessValid) {
  for (bool valid : {false, true}) {
    MemoryStorage s;
    s.Put("f", std::string(1000000, 'x'));
    IOBuffer* io = CreateIOBuffer("f", kIOModeWrite, kGather, s.ops(), 0);
    ASSERT_NE(io, nullptr);
    if (valid) IOBufferSetValidData(io, 1000000);
    std::string b = blockBytes(1000000, kBlock);
    ASSERT_EQ(IOBufferWriteAt(io, 1000000, b.data(), kBlock), kBlock);
    EXPECT_EQ(DestroyIOBuffer(io), 0);
    std::string f = s.Get("f");
    ASSERT_EQ(f.size(), 1000000u + kBlock);
    EXPECT_EQ(f.substr(1000000), b);
    if (valid) {
      EXPECT_EQ(f.substr(0, 1000000), std::string(1000000, 'x'));
      EXPECT_THAT(dataCalls(s), ::testing::ElementsAre(IsCall("WriteAt", 1000000, kBlock)));
    } else {
      EXPECT_EQ(f.substr(0, 1000000), std::string(1000000, '\0'));
      std::vector<Call> calls = dataCalls(s);
      ASSERT_EQ(calls.size(), 1u + 8 + 1);  // seek, 7 pieces of 131072 and the rest, data
      EXPECT_THAT(calls.front(), IsCall("Seek", 0, 0));
      EXPECT_THAT(calls[1], IsCall("Write", 0, 131072));
      EXPECT_THAT(calls[8], IsCall("Write", 7 * 131072, 1000000 - 7 * 131072));
      EXPECT_THAT(calls.back(), IsCall("Write", 1000000, kBlock));
    }
  }
}

// Catches a destroy that closes before the queue is written or writes out
// of order: 10 queued blocks, then the gathering block, then Close.
TEST(IOBufferWrite, DestroyWritesQueueThenGatheringBlock) {
  MemoryStorage s;
  s.Put("f", "");
  const int small = 4 * kBlock;
  IOBuffer* io = CreateIOBuffer("f", kIOModeWrite, small, s.ops(), 0);
  ASSERT_NE(io, nullptr);
  s.Hold();
  // Every block but the first goes before the previous one, so each is
  // queued on its own: 10 queued and the gathering one.
  ASSERT_EQ(writeBlock(io, 20), kBlock);
  for (int b = 19; b >= 10; --b) ASSERT_EQ(writeBlock(io, b), kBlock);
  s.WaitWrites(1);
  EXPECT_GE(IOBufferGetWriteListSize(io), 9);
  s.Release();
  EXPECT_EQ(DestroyIOBuffer(io), 0);
  std::vector<Call> calls = dataCalls(s);
  ASSERT_GE(calls.size(), 11u);
  std::vector<int64_t> order;
  for (const Call& c : calls) {
    if (c.length == kBlock) order.push_back(c.offset / kBlock);
  }
  EXPECT_EQ(order, (std::vector<int64_t>{19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 20}));
  EXPECT_EQ(s.Get("f").substr(10 * kBlock), blockBytes(10 * kBlock, 11 * kBlock));
}

// Catches a writer that never pushes back on a blocked storage: with more
// than 7999 blocks queued, a write waits 2 s and then fails with -1.
TEST(IOBufferWrite, BackPressureOnBlockedStorage) {
  MemoryStorage s;
  s.Put("f", "");
  IOBuffer* io = CreateIOBuffer("f", kIOModeWrite, 64, s.ops(), 0);
  ASSERT_NE(io, nullptr);
  s.Hold();
  int64_t off = 1000000;
  char piece[32] = {};
  // Each piece lies before the previous one: one queued block per call.
  for (int i = 0; i < 8002; ++i) ASSERT_EQ(IOBufferWriteAt(io, off -= 32, piece, 32), 32) << i;
  s.WaitWrites(1);
  EXPECT_EQ(IOBufferWriteAt(io, off -= 32, piece, 32), -1);
  s.Release();
  EXPECT_EQ(DestroyIOBuffer(io), 0);
}

// Catches a checkpoint saved before its blocks reached storage (the mark is
// reported written while the write still waits) and a periodic flush that
// starves behind later pieces: the mark covers exactly what was given
// before the hand-over.
TEST(IOBufferWrite, HandOverMarkCoversEarlierPiecesOnly) {
  MemoryStorage s;
  s.Put("f", "");
  IOBuffer* io = CreateIOBuffer("f", kIOModeWrite, kGather, s.ops(), 0);
  ASSERT_NE(io, nullptr);
  s.Hold();
  for (int b = 0; b < 2; ++b) ASSERT_EQ(writeBlock(io, b), kBlock);
  const int64_t mark = IOBufferHandOver(io);
  s.WaitWrites(1);
  EXPECT_EQ(IOBufferWaitWritten(io, mark, 0), KESTO_ERR_TIMEOUT);
  EXPECT_EQ(IOBufferWaitWritten(io, mark, 20), KESTO_ERR_TIMEOUT);
  s.Release();
  ASSERT_EQ(IOBufferWaitWritten(io, mark, -1), 0);
  EXPECT_EQ(s.Get("f"), blockBytes(0, 2 * kBlock));
  // Later pieces, still gathering or held in storage, are not waited for.
  s.Hold();
  ASSERT_EQ(writeBlock(io, 2), kBlock);
  ASSERT_EQ(writeBlock(io, 9), kBlock);  // hands block 2 to the held writer
  s.WaitWrites(2);
  EXPECT_EQ(IOBufferWaitWritten(io, mark, 0), 0);
  s.Release();
  EXPECT_EQ(DestroyIOBuffer(io), 0);
}

// Catches failed writes that stay invisible: later writes, the flush and
// the destroy all report it.
TEST(IOBufferWrite, FailedWriteReachesCaller) {
  MemoryStorage s;
  s.Put("f", "");
  IOBuffer* io = CreateIOBuffer("f", kIOModeWrite, 2 * kBlock, s.ops(), 0);
  ASSERT_NE(io, nullptr);
  s.FailWritesFrom(1);
  ASSERT_EQ(writeBlock(io, 0), kBlock);
  ASSERT_EQ(writeBlock(io, 1), kBlock);  // gathered with block 0
  EXPECT_EQ(IOBufferWaitWritten(io, IOBufferHandOver(io), -1), KESTO_ERR_WRITE_FAILED);
  EXPECT_EQ(writeBlock(io, 2), KESTO_ERR_WRITE_FAILED);
  EXPECT_EQ(DestroyIOBuffer(io), KESTO_ERR_WRITE_FAILED);
}

// Catches a block written at the wrong offset after a zero fill failed
// partway (the disk filled up): the fill moved the handle, and the next block,
// which continues the last one written, went where the fill stopped while
// its own bytes stayed zero. Every block that reports written holds its
// bytes, and only the blocks past the full disk are reported failed.
TEST(IOBufferWrite, ZeroFillFailingPartwayMisplacesNothing) {
  MemoryStorage s;
  s.Put("f", "");
  const int64_t full = 200000;  // the fill's first piece fits, its second does not
  s.FailWritesPast(full);
  IOBuffer* io = CreateIOBuffer("f", kIOModeWrite, 2 * kBlock, s.ops(), 0);
  ASSERT_NE(io, nullptr);
  s.Hold();
  ASSERT_EQ(writeBlock(io, 0), kBlock);
  ASSERT_EQ(writeBlock(io, 1000), kBlock);  // hands block 0 over
  s.WaitWrites(1);                          // block 0 is being written
  ASSERT_EQ(writeBlock(io, 2000), kBlock);  // queues block 1000: its fill fails partway
  ASSERT_EQ(writeBlock(io, 1), kBlock);     // late, queued after it: continues block 0
  s.Release();
  std::vector<IOFailedRange> failed;
  EXPECT_EQ(DestroyIOBufferReport(io, &failed), KESTO_ERR_WRITE_FAILED);
  std::vector<int64_t> failedBlocks;
  for (const IOFailedRange& r : failed) failedBlocks.push_back(r.offset / kBlock);
  EXPECT_EQ(failedBlocks, (std::vector<int64_t>{1000, 2000}));
  const std::string f = s.Get("f");
  ASSERT_GE(f.size(), 2u * kBlock);
  for (int b : {0, 1}) EXPECT_TRUE(f.substr(b * kBlock, kBlock) == blockBytes(b * kBlock, kBlock)) << "block " << b;
  EXPECT_LE(f.size(), static_cast<size_t>(full));
  EXPECT_EQ(f.find_first_not_of('\0', 2 * kBlock), std::string::npos) << "nothing but zeros past block 1";
}

// Catches a final flush at destroy whose failure is lost: the only data is
// in the gathering block.
TEST(IOBufferWrite, FailedFinalFlushReachesDestroy) {
  MemoryStorage s;
  s.Put("f", "");
  IOBuffer* io = CreateIOBuffer("f", kIOModeWrite, kGather, s.ops(), 0);
  ASSERT_NE(io, nullptr);
  ASSERT_EQ(writeBlock(io, 0), kBlock);
  s.FailWritesFrom(1);
  EXPECT_EQ(DestroyIOBuffer(io), KESTO_ERR_WRITE_FAILED);
  MemoryStorage t;
  t.Put("f", "");
  io = CreateIOBuffer("f", kIOModeWrite, kGather, t.ops(), 0);
  ASSERT_EQ(writeBlock(io, 0), kBlock);
  t.FailClose(true);
  EXPECT_EQ(DestroyIOBuffer(io), KESTO_ERR_WRITE_FAILED);
}

// Catches pieces that cannot be gathered being accepted.
TEST(IOBufferWrite, RefusesOversizedPiece) {
  MemoryStorage s;
  s.Put("f", "");
  IOBuffer* io = CreateIOBuffer("f", kIOModeWrite, 1024, s.ops(), 0);
  std::string big(1024, 'a');
  EXPECT_EQ(IOBufferWriteAt(io, 0, big.data(), 1024), KESTO_ERR_INVALID);
  EXPECT_EQ(IOBufferWriteAt(io, 0, big.data(), 0), KESTO_ERR_INVALID);
  EXPECT_EQ(IOBufferWriteAt(io, 0, big.data(), 1023), 1023);
  EXPECT_EQ(DestroyIOBuffer(io), 0);
  EXPECT_EQ(DestroyIOBuffer(nullptr), -1);
  EXPECT_EQ(CreateIOBuffer("missing", kIOModeWrite, 1024, s.ops(), 0), nullptr);
}

// Catches an unbuffered buffer that does not pass calls straight through,
// or that counts a short or failed storage write as stored.
TEST(IOBufferWrite, Unbuffered) {
  MemoryStorage s;
  s.Put("f", "");
  IOBuffer* io = CreateIOBuffer("f", kIOModeWrite, 0, s.ops(), 0);
  ASSERT_EQ(writeBlock(io, 3), kBlock);
  EXPECT_THAT(dataCalls(s), ::testing::ElementsAre(IsCall("WriteAt", 3 * kBlock, kBlock)));
  s.ShortWritesFrom(2);
  EXPECT_EQ(writeBlock(io, 4), KESTO_ERR_WRITE_FAILED);
  s.FailWritesFrom(3);
  EXPECT_EQ(writeBlock(io, 5), KESTO_ERR_WRITE_FAILED);
  EXPECT_EQ(DestroyIOBuffer(io), 0);
}

// Catches the read path: a read before the read-ahead has data is one
// direct read of 63,488 bytes, and the next 63 blocks come from it; every
// byte read checks itself against its offset.
TEST(IOBufferRead, MissBlockServesFollowingReads) {
  MemoryStorage s;
  const int64_t size = 4 * 1024 * 1024;
  s.Put("f", blockBytes(0, size));
  IOBuffer* io = CreateIOBuffer("f", kIOModeRead, 3 * 2 * 1024 * 1024, s.ops(), size);
  ASSERT_NE(io, nullptr);
  std::vector<char> buf(kBlock);
  for (int b = 0; b < 64; ++b) {
    ASSERT_EQ(IOBufferReadAt(io, b * kBlock, buf.data(), kBlock), kBlock);
    ASSERT_EQ(std::string(buf.data(), kBlock), blockBytes(b * kBlock, kBlock)) << b;
  }
  int directAtZero = 0;
  for (const Call& c : s.Calls()) {
    if ((c.op == "Read" || c.op == "ReadAt") && c.offset == 0) {
      EXPECT_EQ(c.length, kMissBlockSize);
      ++directAtZero;
    }
  }
  EXPECT_EQ(directAtZero, 1);
  // Read the whole file in order through the buffer.
  for (int64_t off = 64 * kBlock; off < size; off += kBlock) {
    int want = static_cast<int>(std::min<int64_t>(kBlock, size - off));
    ASSERT_EQ(IOBufferReadAt(io, off, buf.data(), want), want) << off;
    ASSERT_EQ(std::string(buf.data(), want), blockBytes(off, want)) << off;
  }
  EXPECT_EQ(DestroyIOBuffer(io), 0);
}

// Catches a read-ahead that runs past its end offset: it stops there with
// the final bytes counted, and reads past the data fail.
TEST(IOBufferRead, ReadAheadStopsAtEnd) {
  MemoryStorage s;
  const int64_t size = 300000;
  s.Put("f", blockBytes(0, size) + "TRAILER");
  IOBuffer* io = CreateIOBuffer("f", kIOModeRead, 3 * 200000, s.ops(), size);
  ASSERT_NE(io, nullptr);
  std::vector<char> buf(kBlock);
  ASSERT_EQ(IOBufferReadAt(io, 0, buf.data(), kBlock), kBlock);
  // Wait until the read-ahead has stopped: no storage read reaches past size.
  for (int i = 0; i < 2000; ++i) {
    std::vector<Call> calls = s.Calls();
    int64_t end = 0;
    for (const Call& c : calls) end = std::max(end, c.offset + c.length);
    if (end >= size) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (int64_t off = 0; off + kBlock <= size; off += kBlock) {
    ASSERT_EQ(IOBufferReadAt(io, off, buf.data(), kBlock), kBlock);
    ASSERT_EQ(std::string(buf.data(), kBlock), blockBytes(off, kBlock)) << off;
  }
  EXPECT_EQ(IOBufferReadAt(io, size + 100, buf.data(), kBlock), -1);
  EXPECT_EQ(DestroyIOBuffer(io), 0);
}

// Catches a read-ahead that stops refilling once its three blocks are behind
// the reader (every pass of the window became a read in the reader's own
// thread, at storage speed, while the network waited): a reader that takes
// the file in order, slower than the storage, reads it directly only once,
// at the start.
TEST(IOBufferRead, ReadAheadKeepsAheadOfSequentialReader) {
  MemoryStorage s;
  const int64_t size = 4 * 1024 * 1024;
  s.Put("f", blockBytes(0, size));
  IOBuffer* io = CreateIOBuffer("f", kIOModeRead, 3 * 64 * kBlock, s.ops(), size);
  ASSERT_NE(io, nullptr);
  std::vector<char> buf(kBlock);
  for (int64_t off = 0; off < size; off += kBlock) {
    int want = static_cast<int>(std::min<int64_t>(kBlock, size - off));
    ASSERT_EQ(IOBufferReadAt(io, off, buf.data(), want), want) << off;
    ASSERT_EQ(std::string(buf.data(), want), blockBytes(off, want)) << off;
    if (off / 16384 != (off + want) / 16384) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(DestroyIOBuffer(io), 0);
  int direct = 0;
  for (const Call& c : s.Calls()) direct += c.thread == std::this_thread::get_id();
  EXPECT_LE(direct, 2);
}

// Catches the standard storage through the buffer: a whole file written
// behind out of order to a real file reads back byte for byte.
TEST(IOBufferFile, StandardStorageRoundTrip) {
  testing_util::TempDir dir;
  StdStorageInfo info{};
  std::snprintf(info.path, sizeof info.path, "%s", dir.path().c_str());
  IOUtilOps* ops = std_storage_new(&info);
  const int blocks = 1000;
  ASSERT_EQ(ops->Create("data", blocks * kBlock, 0, ops->pPrivData), 0);
  IOBuffer* w = CreateIOBuffer("data", kIOModeWrite, kGather, ops, 0);
  ASSERT_NE(w, nullptr);
  for (int b = 500; b < blocks; ++b) ASSERT_EQ(writeBlock(w, b), kBlock);
  for (int b = 0; b < 500; ++b) ASSERT_EQ(writeBlock(w, b), kBlock);
  ASSERT_EQ(DestroyIOBuffer(w), 0);
  EXPECT_EQ(testing_util::TempDir::Read(dir.File("data")), blockBytes(0, blocks * kBlock));
  IOBuffer* r = CreateIOBuffer("data", kIOModeRead, 3 * 65536, ops, blocks * kBlock);
  ASSERT_NE(r, nullptr);
  std::vector<char> buf(kBlock);
  for (int b = 0; b < blocks; ++b) {
    ASSERT_EQ(IOBufferReadAt(r, b * kBlock, buf.data(), kBlock), kBlock);
    ASSERT_EQ(std::string(buf.data(), kBlock), blockBytes(b * kBlock, kBlock)) << b;
  }
  EXPECT_EQ(DestroyIOBuffer(r), 0);
  std_storage_free(ops);
}

}  // namespace
}  // namespace kesto
