// I/O buffer between a session's network path and its storage callbacks.
// Write mode gathers contiguous pieces into blocks of bufSize bytes and
// writes them from its own thread (write-behind), filling gaps with zeros and
// measuring the write speed; read mode keeps three read-ahead blocks filled
// from its own thread and serves misses with one direct read of 63,488 bytes.
// bufSize 0 makes a buffer that calls ReadAt / WriteAt directly.
#pragma once

#include <cstdint>
#include <vector>

#include "kesto/kesto.h"

namespace kesto {

inline constexpr int kIOModeRead = 0;
inline constexpr int kIOModeWrite = 1;
inline constexpr int kMissBlockSize = 63488;      // one direct read
inline constexpr int kZeroFillPiece = 131072;     // zero-fill write size
inline constexpr int kBackPressureBlocks = 7999;  // queue length that makes writers wait
inline constexpr int kBackPressureMs = 1999;      // longest wait before -1

// One piece of file data.
struct BlockData {
  int64_t offset = 0;  // file offset of data[0]
  uint8_t* data = nullptr;
  int len = 0;
  int cap = 0;
  BlockData* next = nullptr;  // write queue link
};

// A block of `capacity` bytes (len 0, offset 0), or null.
BlockData* CreateBlockData(int capacity);
// Frees both parts; null is ignored.
void DestroyBlockData(BlockData* block);

struct IOBuffer;  // opaque

// Opens `name` through `ops` (mode 2 for writing, 0 for reading; the set is
// copied) and starts the buffer's thread. endOffset (read mode): the
// read-ahead stops there; 0 = no end. Null when the open, memory or the
// thread fails.
IOBuffer* CreateIOBuffer(const char* name, int mode, int bufSize, const IOUtilOps* ops, int64_t endOffset);

// Write mode: stops the thread after it has written every queued block, then
// the gathering block, and closes the handle. Returns 0, KESTO_ERR_WRITE_FAILED
// when any storage write or the close failed (the final flush included), or
// -1 for null. The buffer is freed in every case.
int DestroyIOBuffer(IOBuffer* buffer);

// A file range whose storage write failed.
struct IOFailedRange {
  int64_t offset;
  int length;
};

// As DestroyIOBuffer; in write mode also hands back every range whose
// storage write failed (the final flush included), oldest first, so that the
// caller can forget those blocks. failed may be null.
int DestroyIOBufferReport(IOBuffer* buffer, std::vector<IOFailedRange>* failed);

// Write mode, from one thread (the receiver). Unbuffered: length when the
// storage's WriteAt took every byte, else KESTO_ERR_WRITE_FAILED.
// Otherwise `length` bytes at file `offset`: length, -1 (closing, or the
// queue stayed above 7999 blocks for 2 s), KESTO_ERR_WRITE_FAILED (an earlier
// storage write failed), KESTO_ERR_IOBUF_ALLOC, KESTO_ERR_INVALID (length 0
// or less, or not below bufSize). A piece that continues the gathering block
// is appended; one at or before its start is queued alone; any other one
// starts a new block. No allocation except when a block is handed over.
int IOBufferWriteAt(IOBuffer* buffer, int64_t offset, const void* data, int length);

// Write mode, from the writing thread (or under what excludes it): hands the
// gathering block to the buffer's thread and returns a mark that covers every
// piece given to IOBufferWriteAt so far. 0 when unbuffered.
int64_t IOBufferHandOver(IOBuffer* buffer);

// Write mode, any thread: waits up to waitMs (forever when negative, not at
// all when 0) until the thread has written every block up to `mark`. 0, or
// KESTO_ERR_WRITE_FAILED when any storage write so far failed, or
// KESTO_ERR_TIMEOUT when blocks up to the mark are still being written.
int IOBufferWaitWritten(IOBuffer* buffer, int64_t mark, int waitMs);

// Read mode, from one thread (the sender): bytes copied (at most length) at
// `offset`, or -1 when the direct read fails. Unbuffered: ReadAt's result.
int IOBufferReadAt(IOBuffer* buffer, int64_t offset, void* destination, int length);

// Write mode: blocks waiting for the thread; the last one-second write speed
// in bytes/s; the end of the data known to be in the file (writes at or below
// it are not preceded by zero filling; set from a checkpoint's loadedEnd).
int IOBufferGetWriteListSize(IOBuffer* buffer);
unsigned IOBufferGetWriteSpeed(IOBuffer* buffer);
int IOBufferSetValidData(IOBuffer* buffer, int64_t end);

// Seeks to `from` and writes `count` zero bytes in pieces of 131,072:
// count, or -1 when a storage call failed. Runs on the buffer's thread.
int64_t FillingZerosToFile(IOBuffer* buffer, int64_t from, int64_t count);

}  // namespace kesto
