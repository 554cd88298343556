// Transfer workers of a WebSocket session: the sender reads the file,
// enciphers it block by block into data messages and queues them; the
// receiver deciphers queued payloads, writes them and keeps the checkpoint
// that lets the next transfer of the name resume.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "kesto/checkpoint.h"
#include "kesto/encryption.h"
#include "kesto/log.h"
#include "kesto/time.h"
#include "kesto/ws_session.h"

namespace kesto::ws {
namespace {

constexpr int kReadBuffer = 1048576;
// A receive in progress saves its checkpoint this often, so a receiver killed
// mid-transfer resumes from at most one period back.
constexpr auto kCheckpointPeriod = std::chrono::seconds(5);
constexpr uint32_t kPieceDelayUs = 10;

IOUtilOps clientOps(WsClient* c) {
  std::lock_guard<std::mutex> g(c->settingsLock);
  return c->ioOps;
}

int blockSizeOf(WsClient* c) {
  int b = static_cast<int>(c->blockSize.load());
  return b > 0 ? b : 992;
}

void addStats(WsSession* s, int64_t bytes, int64_t payload, int64_t traffic) {
  std::lock_guard<std::mutex> g(s->statsLock);
  s->stats.totalBytes += bytes;
  s->stats.totalPayload += payload;
  s->stats.totalTraffic += traffic;
}

// Queues one data message, waiting while 50 MiB are queued. False when the
// connection went away first (the buffer is then freed).
bool queueData(WsSession* s, MsgBuffer* b) {
  bool wasEmpty;
  {
    std::unique_lock<std::mutex> g(s->sendLock);
    s->sendCond.wait(g, [s] { return s->sendQueue->bytes <= kQueueHigh || !s->connected.load(); });
    if (!s->connected.load()) {
      buffer_free(b);
      return false;
    }
    wasEmpty = buffer_queue_empty(s->sendQueue);
    buffer_queue_push(s->sendQueue, b);
  }
  if (wasEmpty) session_wake_service(s);
  return true;
}

// Sends `n` read bytes as data messages of `pieceSize`: 0 or an error code.
int sendPieces(WsSession* s, PayloadCipher* cipher, const uint8_t* bytes, int n, int pieceSize, int blockSize) {
  for (int pos = 0; pos < n && s->connected.load(); pos += pieceSize) {
    int piece = std::min(pieceSize, n - pos);
    MsgBuffer* b = buffer_new();
    if (!b) return KESTO_ERR_NO_MEMORY;
    msg_build_header(b->data, kMsgData);
    std::memcpy(b->data + kMsgHeaderBytes, bytes + pos, static_cast<size_t>(piece));
    if (PayloadCipherApplyBlocks(cipher, b->data + kMsgHeaderBytes, piece, blockSize) < 0) {
      buffer_free(b);
      return KESTO_ERR_NO_MEMORY;
    }
    b->length = kMsgHeaderBytes + piece;
    if (!queueData(s, b)) return 0;
    TimeDelay(kPieceDelayUs);
  }
  return 0;
}

}  // namespace

void send_routine(WsSession* s) {
  WsClient* c = s->client;
  IOUtilOps ops = clientOps(c);
  WsHandshakeInfo& hs = s->hs;
  int err = 0;
  PayloadCipher cipher;
  uint8_t* buffer = static_cast<uint8_t*>(std::malloc(kReadBuffer));
  int blockSize = blockSizeOf(c);
  uint64_t remaining = hs.fileSize;
  void* file = nullptr;
  if (!buffer) {
    KESTO_LOG(kLogError, "session(%p) malloc buffer failed\n", static_cast<void*>(s));
    err = KESTO_ERR_NO_MEMORY;
  } else if (PayloadCipherInit(&cipher, static_cast<int>(s->encryptionType), s->key, s->iv, kEvpEncrypt) != 0) {
    KESTO_LOG(kLogError, "session(%p) evpssl create failed\n", static_cast<void*>(s));
    err = KESTO_ERR_NO_MEMORY;
  }
  if (err == 0) {
    {
      std::lock_guard<std::mutex> g(c->bucketLock);
      token_bucket_set_bitrate(&c->bucket, static_cast<uint64_t>(std::max(0, c->maxBitrate.load())));
    }
    file = ops.Open(hs.name, KESTO_IO_MODE_READ, ops.pPrivData);
    if (!file) {
      KESTO_LOG(kLogError, "session(%p) open file %s failed\n", static_cast<void*>(s), hs.name);
      err = KESTO_ERR_STORAGE;
    }
  }
  if (err == 0 && hs.offset != 0) {
    if (ops.Seek(file, static_cast<int64_t>(hs.offset), 0, ops.pPrivData) < 0) {
      KESTO_LOG(kLogError, "session(%p) seek %llu failed\n", static_cast<void*>(s),
                static_cast<unsigned long long>(hs.offset));
      err = KESTO_ERR_STORAGE;
    } else {
      remaining -= std::min(remaining, hs.offset);
      addStats(s, static_cast<int64_t>(hs.offset), 0, 0);
    }
  }
  if (err == 0) {
    KESTO_LOG(kLogInfo, "session(%p) send file %s, size:%llu, offset:%lld, encrypt:%d, block_size:%d\n",
              static_cast<void*>(s), hs.name, static_cast<unsigned long long>(hs.fileSize),
              static_cast<long long>(hs.offset), static_cast<int>(s->encryptionType), blockSize);
    {
      std::lock_guard<std::mutex> g(c->bucketLock);
      token_bucket_update(&c->bucket, TimeNowJiffies(nullptr));
    }
    session_wake_service(s);
    const int readSize = kReadBuffer / blockSize * blockSize;
    const int pieceSize = kMaxPayload / blockSize * blockSize;
    while (s->connected.load()) {
      int want = static_cast<int>(std::min<uint64_t>(readSize, remaining));
      int n = want > 0 ? ops.Read(file, buffer, want, ops.pPrivData) : 0;
      if (n == 0) {
        KESTO_LOG(kLogDebug, "%s read end\n", hs.name);
        break;
      }
      if (n < 0) {
        err = KESTO_ERR_STORAGE;
        break;
      }
      remaining -= static_cast<uint64_t>(n);
      err = sendPieces(s, &cipher, buffer, n, pieceSize, blockSize);
      if (err != 0) break;
    }
  }
  if (file) ops.Close(file, ops.pPrivData);
  std::free(buffer);
  PayloadCipherReset(&cipher);
  if (err != 0) s->lastError.store(err);
  KESTO_LOG(kLogInfo, "session:%p send routine quit\n", static_cast<void*>(s));
}

namespace {

// The checkpoint of an incomplete receive: every byte before `received`
// (rounded down to the block size when written) is in the file.
void saveCheckpoint(WsSession* s, const IOUtilOps& ops, uint64_t received, int blockSize) {
  WsHandshakeInfo& hs = s->hs;
  KESTO_LOG(kLogInfo, "[ws] save cbm for %s, offset:%llu, block_size:%d\n", hs.name,
            static_cast<unsigned long long>(received), blockSize);
  if (!s->checkpoint) {
    s->checkpoint = CreateBitmapList(static_cast<int64_t>(hs.fileSize), static_cast<int64_t>(received), blockSize, 0);
  }
  BitmapList* l = s->checkpoint;
  if (!l) {
    KESTO_LOG(kLogError, "session(%p) no bitmap for the checkpoint of %s\n", static_cast<void*>(s), hs.name);
    return;
  }
  l->offset = static_cast<int64_t>(received);
  l->firstBlock = 0;
  l->posFirst = 0;
  l->usedLen = 0;
  int r = SaveCBMFile(l, &ops, hs.name);
  if (r != 0) KESTO_LOG(kLogError, "save cbm for %s failed: %d\n", hs.name, r);
}

}  // namespace

void recv_routine(WsSession* s) {
  WsClient* c = s->client;
  IOUtilOps ops = clientOps(c);
  WsHandshakeInfo& hs = s->hs;
  const int blockSize = blockSizeOf(c);
  const uint64_t start = hs.offset;
  uint64_t received = start;
  int err = 0;
  int end = kEndFailed;
  bool overrun = false;
  bool looped = false;
  PayloadCipher cipher;
  void* file = nullptr;
  uint64_t saved = start;  // the offset the last periodic checkpoint holds
  auto nextSave = std::chrono::steady_clock::now() + kCheckpointPeriod;
  if (PayloadCipherInit(&cipher, static_cast<int>(s->encryptionType), s->key, s->iv, kEvpDecrypt) != 0) {
    KESTO_LOG(kLogError, "session(%p) create evpssl failed\n", static_cast<void*>(s));
    err = KESTO_ERR_NO_MEMORY;
  } else if (!(file = ops.Open(hs.name, KESTO_IO_MODE_READ_WRITE, ops.pPrivData))) {
    KESTO_LOG(kLogError, "session(%p) open file %s failed\n", static_cast<void*>(s), hs.name);
    err = KESTO_ERR_STORAGE;
  } else if (start != 0 && ops.Seek(file, static_cast<int64_t>(start), 0, ops.pPrivData) < 0) {
    KESTO_LOG(kLogError, "session(%p) seek %llu failed\n", static_cast<void*>(s),
              static_cast<unsigned long long>(start));
    err = KESTO_ERR_STORAGE;
  }
  if (err == 0) {
    looped = true;
    addStats(s, static_cast<int64_t>(start), 0, 0);
    KESTO_LOG(kLogInfo, "session(%p) recv file %s, offset:%lld, encrypt:%d, block_size:%d\n", static_cast<void*>(s),
              hs.name, static_cast<long long>(start), static_cast<int>(s->encryptionType), blockSize);
    // An empty file, or one whose resume point is its end, is complete
    // before any payload: waiting for one would wait for the peer's close.
    if (received == hs.fileSize) end = kEndComplete;
    while (end != kEndComplete) {
      MsgBuffer* b = nullptr;
      bool more;
      {
        std::unique_lock<std::mutex> g(s->recvLock);
        s->recvCond.wait_for(g, std::chrono::seconds(1),
                             [s] { return !buffer_queue_empty(s->recvQueue) || !s->connected.load(); });
        b = buffer_queue_pop(s->recvQueue);
      }
      if (b) {
        PayloadCipherApplyBlocks(&cipher, b->data, b->length, blockSize);
        // Never past the end of the file: a segment's neighbour or the next
        // file may follow it in storage.
        uint64_t room = hs.fileSize - received;
        int n = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(b->length), room));
        overrun = static_cast<uint64_t>(b->length) > room;
        uint64_t arrived = received + static_cast<uint64_t>(b->length);
        int w = n > 0 ? ops.Write(file, b->data, n, ops.pPrivData) : 0;
        buffer_free(b);
        if (w != n) {
          err = KESTO_ERR_STORAGE;
          break;
        }
        received += static_cast<uint64_t>(n);
        addStats(s, n, n, n);
        s->rateBits += 8 * static_cast<uint64_t>(n);
        if (overrun) {
          KESTO_LOG(kLogWarning, "received size(%llu) was greater than file size(%llu)\n",
                    static_cast<unsigned long long>(arrived), static_cast<unsigned long long>(hs.fileSize));
          err = KESTO_ERR_MALFORMED;
          break;
        }
        if (received == hs.fileSize) {
          end = kEndComplete;
          break;
        }
      }
      // Every byte before `received` went through the storage's Write, which
      // this worker calls unbuffered, so the offset may be saved as is.
      if (auto now = std::chrono::steady_clock::now(); now >= nextSave) {
        nextSave = now + kCheckpointPeriod;
        if (received != saved) {
          saveCheckpoint(s, ops, received, blockSize);
          saved = received;
        }
      }
      session_calc_bitrate(s);
      session_publish_bitrate(s);
      {
        std::lock_guard<std::mutex> g(s->recvLock);
        more = !buffer_queue_empty(s->recvQueue) || s->connected.load();
      }
      if (!more) break;
    }
  }
  if (file) ops.Close(file, ops.pPrivData);
  session_calc_bitrate(s);
  session_publish_bitrate(s);
  if (end == kEndComplete) {
    (void)DeleteCBMFile(&ops, hs.name);
  } else if (overrun) {
    // What the peer sent does not fit the file; nothing of it is a resume point.
    (void)DeleteCBMFile(&ops, hs.name);
  } else if (looped) {
    err = KESTO_ERR_SEND;
    if (received != start) saveCheckpoint(s, ops, received, blockSize);
  }
  if (err != 0) s->lastError.store(err);
  s->endState.store(end);
  PayloadCipherReset(&cipher);
  client_broadcast(c);
  KESTO_LOG(kLogInfo, "session:%p recv routine quit\n", static_cast<void*>(s));
}

}  // namespace kesto::ws
