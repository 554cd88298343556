// Write-behind and read-ahead buffer over the storage callbacks.
#include "kesto/iobuffer.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <new>

#include "kesto/log.h"
#include "kesto/sem.h"
#include "kesto/time.h"
#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"

namespace kesto {
namespace {

// Caps what an idle buffer holds on to: blocks the writer finishes beyond this number are freed.
constexpr int kPoolBlocks = 4;  // full-size blocks kept for reuse
const uint8_t kZeros[kZeroFillPiece] = {};

}  // namespace

// With a nonzero bufSize a buffer owns one thread, and mode decides which half of the members is
// in use; with bufSize 0 there is no thread and calls go straight to the storage.
struct IOBuffer {
  int mode = kIOModeWrite;
  // Write mode: capacity of each gathering block. Read mode: the total split evenly over the three
  // prefetch blocks.
  int bufSize = 0;
  IOUtilOps ops{};
  void* handle = nullptr;
  // Read mode only: prefetching ends once the handle reaches this position; 0 or less switches the
  // check off.
  int64_t endOffset = 0;
  pthread_t thread{};
  bool threadStarted = false;
  // The read thread polls this on each pass. The writer looks at it only after finding the queue
  // empty, so queued blocks are still written.
  std::atomic<bool> exit{false};
  // Where the handle stands. Write mode: the writer thread's (the destroying
  // thread's after the join). Read mode: guarded by missLock (not annotated:
  // which lock depends on the mode).
  int64_t nextPos = 0;

  // ---- write mode ----
  BlockData* current = nullptr;  // the caller's gathering block
  platform::Mutex writeLock;
  std::condition_variable written;  // signalled after every block the thread ends
  BlockData* queueHead GUARDED_BY(writeLock) = nullptr;
  BlockData* queueTail GUARDED_BY(writeLock) = nullptr;
  std::atomic<int> queued{0};  // blocks in the queue; read without the lock
  BlockData* pool GUARDED_BY(writeLock) = nullptr;
  int poolCount GUARDED_BY(writeLock) = 0;
  // Together with writtenTotal this forms a ticket: a block is finished once writtenTotal reaches
  // the value queuedTotal had right after it was queued.
  int64_t queuedTotal GUARDED_BY(writeLock) = 0;   // blocks ever queued
  int64_t writtenTotal GUARDED_BY(writeLock) = 0;  // of those, blocks the thread is done with
  // End of the data known to be in the file; a block starting beyond it needs the gap zero-filled
  // first.
  int64_t validData GUARDED_BY(writeLock) = 0;
  unsigned writeSpeed GUARDED_BY(writeLock) = 0;
  int64_t secondBytes = 0;        // writer thread
  struct timeval windowStart {};  // writer thread
  // Posted once for each queued block and once more at shutdown, so the count never falls behind
  // the queue.
  OsSem queueSem;
  // Sticky: once set it is not cleared, and later buffered writes are refused with it.
  std::atomic<int> writeError{0};
  std::vector<IOFailedRange> failed GUARDED_BY(writeLock);

  // ---- read mode ----
  platform::Mutex prefetchLock;
  // Serialises use of the storage handle in read mode. It is separate from prefetchLock so that a
  // request found in memory need not wait for a storage read in progress.
  platform::Mutex missLock;
  // Furthest end offset asked for so far; while it is 0 the read thread prefetches nothing.
  int64_t readMax GUARDED_BY(prefetchLock) = 0;
  // The blocks' len and offset are guarded by prefetchLock too (not annotated:
  // the analysis follows members, not the blocks they point to).
  BlockData* prefetch[3] GUARDED_BY(prefetchLock) = {};
  BlockData* missBlock = nullptr;  // caller only (filled under missLock)
  std::atomic<int> requests{0};
  std::atomic<int> misses{0};
};

// Allocation failures come back as null rather than as an exception, and a half-built block is
// released.
BlockData* CreateBlockData(int capacity) {
  if (capacity <= 0) return nullptr;
  BlockData* b = new (std::nothrow) BlockData;
  if (!b) return nullptr;
  b->data = new (std::nothrow) uint8_t[capacity];
  if (!b->data) {
    delete b;
    return nullptr;
  }
  b->cap = capacity;
  return b;
}

void DestroyBlockData(BlockData* b) {
  if (!b) return;
  delete[] b->data;
  delete b;
}

namespace {

// ---- write mode ----

BlockData* takeBlock(IOBuffer* io) {
  {
    // A reused block must come back with len 0, because IOBufferWriteAt takes a nonzero len to
    // mean that it holds gathered data.
    platform::MutexLock g(io->writeLock);
    if (BlockData* b = io->pool) {
      io->pool = b->next;
      --io->poolCount;
      b->next = nullptr;
      b->len = 0;
      b->offset = 0;
      return b;
    }
  }
  return CreateBlockData(io->bufSize);
}

void recycle(IOBuffer* io, BlockData* b) REQUIRES(io->writeLock) {
  // Late pieces get blocks of just their own length, always below bufSize, so the capacity test
  // keeps them out of the pool and takeBlock can rely on full size.
  if (b->cap == io->bufSize && io->poolCount < kPoolBlocks) {
    b->next = io->pool;
    io->pool = b;
    ++io->poolCount;
  } else {
    DestroyBlockData(b);
  }
}

// Ownership passes to the writer thread: the block may be written and freed at once, so the caller
// must not touch it afterwards.
void enqueue(IOBuffer* io, BlockData* b) {
  b->next = nullptr;
  {
    platform::MutexLock g(io->writeLock);
    if (io->queueTail) {
      io->queueTail->next = b;
    } else {
      io->queueHead = b;
    }
    io->queueTail = b;
    io->queued.fetch_add(1, std::memory_order_relaxed);
    ++io->queuedTotal;
  }
  os_sem_post(&io->queueSem);
}

// Writes one block where it belongs: sequentially when it continues the last
// write, after zero filling when it starts beyond the valid data, else at its
// offset. Writer thread (or the destroying thread after the join).
void writeBlock(IOBuffer* io, BlockData* b) {
  void* priv = io->ops.pPrivData;
  int r;
  // After a block at 4096 of length 4096, nextPos is 8192, and a block starting there needs no
  // repositioning.
  if (b->offset == io->nextPos) {
    r = io->ops.Write(io->handle, b->data, b->len, priv);
  } else {
    int64_t valid;
    {
      platform::MutexLock g(io->writeLock);
      // Copied out so that the lock is not held during storage calls, which would stall the
      // caller's enqueue.
      valid = io->validData;
    }
    if (valid < b->offset) {
      // With valid data up to 1000 and a block at 1500, 500 zeros go to 1000..1499. The handle
      // then stands at 1500, so a plain Write puts the block in place.
      r = FillingZerosToFile(io, valid, b->offset - valid) < 0 ? -1 : io->ops.Write(io->handle, b->data, b->len, priv);
    } else {
      r = io->ops.WriteAt(io->handle, b->offset, b->data, b->len, priv);
    }
  }
  // A short write counts as a failure of the whole block, and its full range is recorded as
  // failed.
  if (r == b->len) {
    KESTO_LOG(kLogDebug, "Write to file -> offset: %lld, size: %d\n", static_cast<long long>(b->offset), b->len);
    io->nextPos = b->offset + b->len;
    platform::MutexLock g(io->writeLock);
    // Only ever raised here: rewriting an earlier range must not shrink the valid area.
    if (io->validData < io->nextPos) io->validData = io->nextPos;
  } else {
    // Where the handle stands is unknown now (a partial write or zero fill
    // moved it): the next block goes to its offset, never sequentially.
    io->nextPos = -1;
    KESTO_LOG(kLogError, "Write file failed, ret=%d, bytes: %d \n", r, b->len);
    io->writeError.store(KESTO_ERR_WRITE_FAILED, std::memory_order_release);
    platform::MutexLock g(io->writeLock);
    io->failed.push_back(IOFailedRange{b->offset, b->len});
  }
}

void measureSpeed(IOBuffer* io) {
  struct timeval now;
  TimeNow(&now);
  // The window is at least 1000 ms and includes time spent waiting for blocks. For example,
  // 5,000,000 bytes over 1250 ms give 4,000,000 bytes/s.
  uint32_t elapsed = TimeSubUsec(now, io->windowStart) / 1000;
  if (elapsed > 999) {
    platform::MutexLock g(io->writeLock);
    io->writeSpeed = static_cast<unsigned>(io->secondBytes * 1000 / elapsed);
    io->secondBytes = 0;
    io->windowStart = now;
  }
}

void* writeRoutine(void* arg) {
  IOBuffer* io = static_cast<IOBuffer*>(arg);
  TimeNow(&io->windowStart);
  for (;;) {
    measureSpeed(io);
    os_sem_wait(&io->queueSem);
    BlockData* b;
    {
      platform::MutexLock g(io->writeLock);
      b = io->queueHead;
      if (b) {
        io->queueHead = b->next;
        if (!io->queueHead) io->queueTail = nullptr;
        io->queued.fetch_sub(1, std::memory_order_relaxed);
      }
    }
    // Each block has its own post, so an empty queue normally means the shutdown post. With three
    // blocks queued at shutdown, three wake-ups write them and the fourth ends the thread.
    if (!b) {
      if (io->exit.load(std::memory_order_acquire)) break;
      continue;
    }
    writeBlock(io, b);
    platform::MutexLock g(io->writeLock);
    // Read b->len before recycle, which may free the block.
    io->secondBytes += b->len;
    // Counted after writeBlock, failures included, so a waiter that sees its mark reached also
    // sees any error those blocks caused.
    ++io->writtenTotal;
    recycle(io, b);
    io->written.notify_all();
  }
  KESTO_LOG(kLogDebug, "iobuf exiting...\n");
  return nullptr;
}

// ---- read mode ----

bool covers(const BlockData* b, int64_t offset, int length) {
  // The whole request must lie inside: a block at 1000 of length 500 covers 100 bytes at 1400, but
  // not 101.
  return b->len > 0 && offset >= b->offset && offset + length <= b->offset + b->len;
}

// One storage read at `offset` into dst, sequential when it continues the
// last one.
int readAtPos(IOBuffer* io, int64_t offset, uint8_t* dst, int n) REQUIRES(io->missLock) {
  void* priv = io->ops.pPrivData;
  int r =
      offset == io->nextPos ? io->ops.Read(io->handle, dst, n, priv) : io->ops.ReadAt(io->handle, offset, dst, n, priv);
  // End of file (0) resets the position too, so the next read names its offset explicitly.
  io->nextPos = r > 0 ? offset + r : -1;  // a failed read leaves the position unknown
  return r;
}

void* readRoutine(void* arg) {
  IOBuffer* io = static_cast<IOBuffer*>(arg);
  bool placed = false;
  while (!io->exit.load(std::memory_order_acquire)) {
    BlockData* target = nullptr;
    int64_t at = 0;
    int want = 0;
    {
      platform::MutexLock g(io->prefetchLock);
      if (io->readMax > 0) {
        BlockData** p = io->prefetch;
        if (!placed) {
          for (int i = 0; i < 3; ++i) {
            // The first blocks are laid out just past the reader: with readMax 4096 and a capacity
            // of 1000 they start at 4096, 5096 and 6096.
            p[i]->offset = io->readMax + static_cast<int64_t>(i) * p[i]->cap;
            p[i]->len = 0;
          }
          placed = true;
        } else if (io->readMax >= p[0]->offset + p[0]->cap) {
          // The reader is past the oldest block: it continues the newest
          // (sequential reading, the blocks stay ahead of the reader) or,
          // when the reader is past all three, starts where it reads.
          BlockData* first = p[0];
          const int64_t next = p[2]->offset + p[2]->cap;
          first->len = 0;
          // Blocks of 1000 at 0, 1000 and 2000: with readMax 1100 the oldest moves to 3000, with
          // readMax 3500 it moves to 3500. One block moves per pass.
          first->offset = io->readMax >= next ? io->readMax : next;
          p[0] = p[1];
          p[1] = p[2];
          p[2] = first;
        }
        // The array runs from oldest to newest, so the data the reader needs soonest is filled
        // first.
        for (int i = 0; i < 3 && !target; ++i) {
          if (p[i]->len < p[i]->cap) target = p[i];
        }
        if (target) {
          at = target->offset + target->len;
          want = target->cap - target->len;
          // Short reads keep missLock free often enough for a caller's miss to get in between.
          if (want > kMissBlockSize) want = kMissBlockSize;
        }
      }
    }
    if (!target) {
      // All three blocks are full. Nothing signals the reader's progress, so this thread sleeps
      // and looks again.
      TimeDelay(1000);
      continue;
    }
    // Only this thread moves the blocks, so the bytes past len are ours.
    uint8_t* dst = target->data + (at - target->offset);
    int r;
    int64_t pos;
    {
      platform::MutexLock g(io->missLock);
      r = readAtPos(io, at, dst, want);
      // Taken under the lock, since a miss on the caller's thread can change nextPos right
      // afterwards.
      pos = io->nextPos;
    }
    // End of file or an error ends prefetching for good; requests outside the blocks already
    // filled then go through the miss path.
    if (r <= 0) {
      KESTO_LOG(kLogError, "Read file err: %d \n", r);
      break;
    }
    {
      platform::MutexLock g(io->prefetchLock);
      // Raising len publishes the bytes: until then covers does not report them, which is why they
      // could be read in without prefetchLock.
      target->len += r;
    }
    if (io->endOffset > 0 && pos >= io->endOffset) {
      KESTO_LOG(kLogDebug, "Reaches end of file.\n");
      break;
    }
  }
  return nullptr;
}

// No other thread is left (joined or never started); the locks are taken
// all the same, uncontended, so every access to their members holds them.
void freeBuffer(IOBuffer* io) {
  DestroyBlockData(io->current);
  {
    platform::MutexLock g(io->writeLock);
    while (BlockData* b = io->queueHead) {
      io->queueHead = b->next;
      DestroyBlockData(b);
    }
    while (BlockData* b = io->pool) {
      io->pool = b->next;
      DestroyBlockData(b);
    }
  }
  {
    platform::MutexLock g(io->prefetchLock);
    for (BlockData* b : io->prefetch) DestroyBlockData(b);
  }
  DestroyBlockData(io->missBlock);
  os_sem_destroy(&io->queueSem);
  delete io;
}

}  // namespace

// Returns null on any failure, with the handle closed and all blocks released. The operations
// table is copied, but its pPrivData is still used until the buffer is destroyed.
IOBuffer* CreateIOBuffer(const char* name, int mode, int bufSize, const IOUtilOps* ops, int64_t endOffset) {
  if (!ops || !ops->Open || !ops->Close || bufSize < 0 || (mode != kIOModeRead && mode != kIOModeWrite)) {
    return nullptr;
  }
  IOBuffer* io = new (std::nothrow) IOBuffer;
  if (!io) return nullptr;
  io->mode = mode;
  io->bufSize = bufSize;
  io->ops = *ops;
  io->endOffset = endOffset;
  io->handle = ops->Open(name, mode == kIOModeWrite ? KESTO_IO_MODE_READ_WRITE : KESTO_IO_MODE_READ, ops->pPrivData);
  if (!io->handle) {
    delete io;
    return nullptr;
  }
  if (bufSize == 0) return io;
  bool ok;
  if (mode == kIOModeWrite) {
    ok = os_sem_init(&io->queueSem, 0, 0) == 0 && pthread_create(&io->thread, nullptr, writeRoutine, io) == 0;
  } else {
    io->missBlock = CreateBlockData(kMissBlockSize);
    // Below 3 bytes a third would be empty. A bufSize of 10 gives three blocks of 3.
    ok = io->missBlock && bufSize >= 3;
    {
      platform::MutexLock g(io->prefetchLock);
      // Stops at the first failed allocation; the remaining entries stay null, which freeBuffer
      // accepts.
      for (int i = 0; ok && i < 3; ++i) ok = (io->prefetch[i] = CreateBlockData(bufSize / 3));
    }
    ok = ok && pthread_create(&io->thread, nullptr, readRoutine, io) == 0;
  }
  if (!ok) {
    ops->Close(io->handle, ops->pPrivData);
    freeBuffer(io);
    return nullptr;
  }
  io->threadStarted = true;
  return io;
}

int DestroyIOBuffer(IOBuffer* io) { return DestroyIOBufferReport(io, nullptr); }

// The order matters: stop and join the thread, write the last gathered block, hand out the failed
// ranges, close, then free. The buffer is gone whatever the result.
int DestroyIOBufferReport(IOBuffer* io, std::vector<IOFailedRange>* failed) {
  if (!io) return -1;
  if (io->threadStarted) {
    io->exit.store(true, std::memory_order_release);
    // The writer may be asleep on the semaphore and needs a wake-up; the read thread notices the
    // flag by itself.
    if (io->mode == kIOModeWrite) os_sem_post(&io->queueSem);
    pthread_join(io->thread, nullptr);
  }
  if (io->mode == kIOModeWrite && io->current && io->current->len > 0) {
    KESTO_LOG(kLogDebug, " Last block offset %lld,  size %d \n", static_cast<long long>(io->current->offset),
              io->current->len);
    // Safe to call from this thread because the writer has been joined. The block lands after
    // everything that was queued before it.
    writeBlock(io, io->current);
  }
  if (failed) {
    platform::MutexLock g(io->writeLock);
    // Replaces what the caller's vector held, and includes a failure of the last block just
    // written.
    failed->swap(io->failed);
  }
  int rc = io->ops.Close(io->handle, io->ops.pPrivData);
  int result = 0;
  if (io->mode == kIOModeWrite && (io->writeError.load() != 0 || rc < 0)) {
    result = KESTO_ERR_WRITE_FAILED;
  }
  freeBuffer(io);
  return result;
}

int IOBufferWriteAt(IOBuffer* io, int64_t offset, const void* data, int length) {
  KESTO_LOG(kLogDebug, "Write to iobuf-> offset: %lld, %d \n", static_cast<long long>(offset), length);
  if (io->bufSize == 0) {
    // Unbuffered: stored only when the storage took every byte.
    int r = io->ops.WriteAt(io->handle, offset, data, length, io->ops.pPrivData);
    return r == length ? r : KESTO_ERR_WRITE_FAILED;
  }
  // A piece must be smaller than a block, so it always fits into an empty one; a length equal to
  // bufSize is refused as well.
  if (length <= 0 || length >= io->bufSize) return KESTO_ERR_INVALID;
  if (io->exit.load(std::memory_order_relaxed)) return -1;
  if (int e = io->writeError.load(std::memory_order_acquire)) return e;
  if (io->queued.load(std::memory_order_relaxed) > kBackPressureBlocks) {
    struct timeval start, now;
    TimeNow(&start);
    while (io->queued.load(std::memory_order_relaxed) > kBackPressureBlocks) {
      TimeNow(&now);
      // On time-out nothing of this piece has been taken.
      if (TimeSubUsec(now, start) / 1000 > static_cast<uint32_t>(kBackPressureMs)) return -1;
      TimeDelay(1000);
    }
  }
  // A reference, so each takeBlock below updates io->current itself; when it fails, the member is
  // null and the next call tries again.
  BlockData*& cur = io->current;
  if (!cur && !(cur = takeBlock(io))) return KESTO_ERR_IOBUF_ALLOC;
  // With bufSize 1000, 800 bytes gathered and 300 arriving, the 800 are queued and the 300 start a
  // new block.
  if (cur->len > 0 && cur->len + length > io->bufSize) {
    enqueue(io, cur);
    if (!(cur = takeBlock(io))) return KESTO_ERR_IOBUF_ALLOC;
  }
  if (cur->len > 0) {
    if (offset == cur->offset + cur->len) {
      std::memcpy(cur->data + cur->len, data, length);
      cur->len += length;
      return length;
    }
    // A piece at or before the block's start is queued in a block of its own, so the current one
    // keeps gathering. While gathering from 5000, a piece at 3000 takes this path.
    if (offset <= cur->offset) {
      BlockData* late = CreateBlockData(length);
      if (!late) return KESTO_ERR_IOBUF_ALLOC;
      std::memcpy(late->data, data, length);
      late->offset = offset;
      late->len = length;
      enqueue(io, late);
      return length;
    }
    // The piece starts past the block's start but does not continue it. Queuing the current block
    // first keeps the writes in arrival order.
    enqueue(io, cur);
    if (!(cur = takeBlock(io))) return KESTO_ERR_IOBUF_ALLOC;
  }
  std::memcpy(cur->data, data, length);
  cur->offset = offset;
  cur->len = length;
  return length;
}

// Call it from the writing thread, as io->current has no lock. The returned mark covers every
// piece accepted so far and is meant for IOBufferWaitWritten.
int64_t IOBufferHandOver(IOBuffer* io) {
  if (io->bufSize == 0 || io->mode != kIOModeWrite) return 0;
  if (io->current && io->current->len > 0) {
    enqueue(io, io->current);
    io->current = nullptr;
  }
  platform::MutexLock g(io->writeLock);
  return io->queuedTotal;
}

int IOBufferWaitWritten(IOBuffer* io, int64_t mark, int waitMs) {
  if (io->bufSize == 0 || io->mode != kIOModeWrite) return 0;
  platform::MutexLock g(io->writeLock);
  auto done = [io, mark]() REQUIRES(io->writeLock) { return io->writtenTotal >= mark; };
  // A negative waitMs waits without limit.
  if (waitMs < 0) {
    io->written.wait(g.native(), done);
  } else if (!io->written.wait_for(g.native(), std::chrono::milliseconds(waitMs), done)) {
    return KESTO_ERR_TIMEOUT;
  }
  // The error belongs to the whole buffer: a failure outside the marked blocks is reported too.
  return io->writeError.load() != 0 ? KESTO_ERR_WRITE_FAILED : 0;
}

int IOBufferReadAt(IOBuffer* io, int64_t offset, void* destination, int length) {
  if (io->bufSize == 0) {
    return io->ops.ReadAt(io->handle, offset, destination, length, io->ops.pPrivData);
  }
  if (length <= 0) return 0;
  // No lock is needed, since only the caller's thread touches missBlock. Hits here do not count as
  // requests.
  if (covers(io->missBlock, offset, length)) {
    std::memcpy(destination, io->missBlock->data + (offset - io->missBlock->offset), length);
    return length;
  }
  {
    platform::MutexLock g(io->prefetchLock);
    // Raised before the search, so that a miss also moves the prefetch thread forward.
    if (io->readMax < offset + length) io->readMax = offset + length;
    io->requests.fetch_add(1, std::memory_order_relaxed);
    for (BlockData* b : io->prefetch) {
      if (covers(b, offset, length)) {
        // Copied under the lock, because the read thread could otherwise reassign the block to
        // another offset.
        std::memcpy(destination, b->data + (offset - b->offset), length);
        return length;
      }
    }
  }
  int r;
  {
    platform::MutexLock g(io->missLock);
    // Reads a full miss block rather than just length bytes, so small requests that follow nearby
    // are served from memory.
    r = readAtPos(io, offset, io->missBlock->data, kMissBlockSize);
  }
  int m = io->misses.fetch_add(1, std::memory_order_relaxed) + 1;
  if (r < 1) {
    // The failed read may have overwritten the data, so the old range must no longer match.
    io->missBlock->len = 0;
    return -1;
  }
  io->missBlock->offset = offset;
  io->missBlock->len = r;
  if (m % 100 == 0) {
    KESTO_LOG(kLogInfo, "[%d]Miss hitting buffer : %lld, miss ratio : %u / %u, lock: 0x%p\n", m,
              static_cast<long long>(offset), static_cast<unsigned>(m),
              static_cast<unsigned>(io->requests.load(std::memory_order_relaxed)),
              static_cast<void*>(&io->prefetchLock));
  }
  // Can be less than asked for, for example near the end of the file.
  int n = r < length ? r : length;
  std::memcpy(destination, io->missBlock->data, n);
  return n;
}

int IOBufferGetWriteListSize(IOBuffer* io) {
  platform::MutexLock g(io->writeLock);
  return io->queued.load(std::memory_order_relaxed);
}

unsigned IOBufferGetWriteSpeed(IOBuffer* io) {
  platform::MutexLock g(io->writeLock);
  return io->writeSpeed;
}

int IOBufferSetValidData(IOBuffer* io, int64_t end) {
  platform::MutexLock g(io->writeLock);
  // Sets the value outright, so it can also lower it. Left at 0 on a file with content, a first
  // block at 500 would zero bytes 0..499.
  io->validData = end;
  return 0;
}

// Must run on the thread that owns the handle. It leaves validData alone; writeBlock raises that
// once the block behind the gap is stored.
int64_t FillingZerosToFile(IOBuffer* io, int64_t from, int64_t count) {
  void* priv = io->ops.pPrivData;
  io->nextPos = -1;  // unknown until every piece is written
  if (io->ops.Seek(io->handle, from, 0, priv) < 0) return -1;
  for (int64_t left = count; left > 0;) {
    int n = left < kZeroFillPiece ? static_cast<int>(left) : kZeroFillPiece;
    if (io->ops.Write(io->handle, kZeros, n, priv) != n) return -1;
    left -= n;
  }
  // The handle now stands right behind the zeros, which lets writeBlock continue with a sequential
  // write.
  io->nextPos = from + count;
  return count;
}

}  // namespace kesto
