// Records of the WebSocket back end: the handle settings that the server and
// the per-file client share, the server (one listening context), the client
// (the sessions of one file name, or one active transfer) and the session
// (one connection), with what guards each field.
//
// Threads: the service thread of a server or active client runs every
// libwebsockets event, message processing and write; one worker per
// handshaked session moves the file; callers set options, wait, stop and
// close. Lock order: server lock -> client session lock -> session send /
// receive / statistics locks and client bucket lock; a client's wait lock is
// taken before its session lock and never while a session lock is held.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "kesto/bitmap.h"
#include "kesto/kesto.h"
#include "kesto/sem.h"
#include "kesto/ws_buffer.h"
#include "kesto/ws_message.h"
#include "kesto/ws_token_bucket.h"

struct lws;
struct lws_context;

namespace kesto::ws {

inline constexpr uint32_t kObjectClient = 0;
inline constexpr uint32_t kObjectServer = 1;

inline constexpr int64_t kQueueHigh = 52428800;  // 50 MiB: sender waits, receiver pauses
inline constexpr int64_t kQueueLow = 20971520;   // 20 MiB: receiving resumes

inline constexpr int kEndRunning = 0;
inline constexpr int kEndComplete = 1;
inline constexpr int kEndFailed = 2;

struct ServiceTick;  // periodic wake of a service thread (ws_service.cc)
struct WsClient;
struct WsServer;

// Settings both objects begin with, so one option setter serves both. The
// object pointer of a handle is always a HandleSettings*.
struct HandleSettings {
  explicit HandleSettings(uint32_t type) : objectType(type) {}
  HandleSettings(const HandleSettings&) = delete;
  HandleSettings& operator=(const HandleSettings&) = delete;

  const uint32_t objectType;           // kObjectClient or kObjectServer
  std::atomic<uint32_t> stop{0};       // server: service thread ends; client: client_stop
  std::atomic<int32_t> maxBitrate{0};  // bits/s, 0 unlimited
  std::atomic<uint32_t> mtu{0};
  std::atomic<uint32_t> blockSize{0};  // cipher block unit, derived from the MTU
  std::atomic<uint32_t> encryptionType{0};

  mutable std::mutex settingsLock;  // guards the fields below
  char addr[32] = {};               // peer (client) or bound (server) address
  uint32_t port = 0;                // server: listening port (the real one after listen)
  KestoAuthData auth{};             // an active client's own auth data
  KestoAuthorizeFn authorize = nullptr;
  IOUtilOps ioOps{};
};

// One connection carrying one file.
struct WsSession {
  WsServer* server = nullptr;  // set exactly for a passive session
  WsClient* client = nullptr;  // active: from creation; passive: from the handshake

  std::atomic<uint32_t> stop{0};       // the next writable event closes the connection
  std::atomic<uint32_t> connected{0};  // 1 from establishment until closed
  std::atomic<int32_t> handshaked{0};
  struct lws* wsi = nullptr;  // service thread only; null once closed

  // This side's view of the transfer; written on the service thread before
  // the session joins its client and before the worker starts.
  WsHandshakeInfo hs{};
  std::atomic<uint16_t> reqSeq{0};  // sequence of the next request sent

  std::mutex sendLock;
  std::condition_variable sendCond;  // a sender waiting for room
  BufferQueue* sendQueue = nullptr;  // sendLock: whole messages to write
  std::mutex recvLock;
  std::condition_variable recvCond;  // the receiver waiting for data
  BufferQueue* recvQueue = nullptr;  // recvLock: payloads to write
  bool rxPaused = false;             // recvLock: receiving paused at 50 MiB
  int rxPauses = 0;                  // recvLock: how often receiving paused
  int64_t rxPausedAt = 0;            // recvLock: queue bytes when it last paused
  int64_t rxResumedAt = 0;           // recvLock: queue bytes when it last resumed

  OsSem closeSem;  // posted when the connection of a handshaked session closes
  std::thread worker;
  std::atomic<bool> workerStarted{false};
  std::atomic<int32_t> endState{kEndRunning};
  std::atomic<int32_t> lastError{0};

  std::mutex statsLock;
  SessionStatistics stats{};  // statsLock: totalBytes, totalTraffic, totalPayload, bitrate

  // Rate of the thread that moves the bytes (service thread for a sender,
  // worker for a receiver).
  uint32_t rateTime = 0;  // ms of the last update, 0 before the first
  uint64_t rateBits = 0;  // bits since then
  uint64_t rate = 0;      // smoothed bits/s

  BitmapList* checkpoint = nullptr;           // receiving session: loaded at the handshake
  std::atomic<int64_t> pendingMaxBitrate{0};  // a peer's limit that came before it could apply
  uint32_t encryptionType = 0;
  unsigned char key[64] = {};
  unsigned char iv[64] = {};

  MsgBuffer* partial = nullptr;  // service thread: a message arriving in fragments
  WsSession* next = nullptr;     // client's sessionLock
};

// The sessions of one file name (passive) or one active transfer.
struct WsClient : HandleSettings {
  WsClient() : HandleSettings(kObjectClient) {}

  std::atomic<int32_t> handshakeResult{0};  // refusal status or client_start's error
  WsServer* server = nullptr;               // set for a passive client
  lws_context* context = nullptr;           // active client only
  ServiceTick* tick = nullptr;
  std::atomic<int32_t> running{0};  // active service thread goes on while 1
  std::thread thread;
  bool threadStarted = false;
  std::atomic<bool> closing{false};  // passive: set under the server lock; no session joins

  std::mutex waitLock;
  std::condition_variable waitCond;  // client_start and client_wait sleep here

  std::mutex sessionLock;  // guards the list, name, fileSize, offset and size
  WsSession* sessionHead = nullptr;
  WsSession** sessionTail = &sessionHead;

  std::mutex bucketLock;
  TokenBucket bucket{};  // bucketLock

  std::atomic<int32_t> method{0};  // 1 sends (upload), 0 receives (download)
  char name[kNameBytes] = {};
  uint64_t fileSize = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  WsClient* next = nullptr;  // server lock: pending or accepted list
};

// A listening context and the clients it made.
struct WsServer : HandleSettings {
  WsServer() : HandleSettings(kObjectServer) {}

  lws_context* context = nullptr;
  ServiceTick* tick = nullptr;
  std::thread thread;
  bool threadStarted = false;
  std::atomic<bool> closing{false};  // the service pass then also serves pending clients

  std::mutex lock;               // guards both lists
  std::condition_variable cond;  // a client was queued
  WsClient* pendingHead = nullptr;
  WsClient** pendingTail = &pendingHead;
  WsClient* acceptedHead = nullptr;
  WsClient** acceptedTail = &acceptedHead;

  char nameBuf[4096] = {};  // service thread: the name being authorised
  // Service thread: the address of the connection being authorised, empty
  // outside the authorize call.
  char authPeer[64] = {};
  // Service thread: the size the upload being authorised declared; -1 none.
  std::atomic<int64_t> declaredSize{-1};
};

}  // namespace kesto::ws
