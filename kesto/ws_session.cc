// WebSocket session: message dispatch, both handshakes, bit-rate requests,
// queuing of received data, writes and the connection events that server and
// client share.
#include "kesto/ws_session.h"

#include <libwebsockets.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <system_error>

#include "kesto/backend.h"
#include "kesto/checkpoint.h"
#include "kesto/log.h"
#include "kesto/settings.h"
#include "kesto/time.h"
#include "kesto/ws_client.h"
#include "kesto/ws_server.h"
#include "kesto/ws_service.h"

namespace kesto::ws {

// Moves one file over one WebSocket connection, driven mainly by events on the service thread.
// session_receive collects a message and session_process_message routes it; an accepted handshake
// settles the direction in hs.method (1 sends, 0 receives), ties the session to a client and
// starts one worker. Worker and service thread then exchange messages through two queues, each
// under its own lock. The handshaked flag also decides ownership at the end: session_on_closed
// frees a session that never handshaked, but for a handshaked one it posts closeSem, which
// session_close waits for.
static_assert(LWS_PRE <= kBufferHeadroom, "message buffers need the frame headroom in front");

namespace {

constexpr lws_usec_t kSecond = LWS_USEC_PER_SEC;
constexpr int kReqMessageBytes = kMsgHeaderBytes + kReqHeaderBytes;
constexpr int kRspMessageBytes = kMsgHeaderBytes + kRspHeaderBytes;

// Returns a copy, so settingsLock is not held while the storage callbacks run.
IOUtilOps copyOps(const HandleSettings* h) {
  std::lock_guard<std::mutex> g(h->settingsLock);
  return h->ioOps;
}

// Saturates instead of wrapping: -5 becomes 0 and 3,000,000,000 becomes 2,147,483,647. The callers
// treat 0 as no limit.
int32_t clampBitrate(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, INT32_MAX)); }

// A response: the request's message header with type 2, then the response
// header for the request.
MsgBuffer* newResponse(const uint8_t* header, const uint8_t* req, int status) {
  MsgBuffer* b = buffer_new();
  if (!b) return nullptr;
  std::memcpy(b->data, header, kMsgHeaderBytes);
  b->data[2] = kMsgResponse;
  msg_build_rsp(b->data + kMsgHeaderBytes, req, status);
  b->length = kRspMessageBytes;
  return b;
}

// Service thread: queue and ask for a writable event.
void queueAndRequest(WsSession* s, MsgBuffer* b) {
  (void)session_send_buf(s, b);
  // A null wsi means the connection has closed, and the message just stays queued. libwebsockets
  // allows this request only from the service thread; another thread queues with session_send_buf
  // and then calls session_wake_service.
  if (s->wsi) lws_callback_on_writable(s->wsi);
}

bool startSessionWorker(WsSession* s, bool sends) {
  try {
    s->worker = std::thread(sends ? send_routine : recv_routine, s);
  } catch (const std::system_error&) {
    return false;
  }
  // Set only once the thread exists: session_on_writable reads it to leave a receiver's end state
  // to the worker, and session_close to decide whether there is something to join.
  s->workerStarted.store(true);
  return true;
}

// Applies a peer's limit to a client that has none or a higher one.
void applyLowerLimit(WsClient* c, int64_t peer) {
  int32_t limit = c->maxBitrate.load();
  // With a limit of 500, a peer value of 300 lowers it to 300, while 800 or 0 changes nothing.
  // With no limit (0), 800 is taken.
  if (peer > 0 && (limit == 0 || peer < limit)) (void)client_set_bitrate(c, clampBitrate(peer));
}

// Wakes a thread waiting on `cond` for a flag that was changed without the lock.
void wakeAll(std::mutex& lock, std::condition_variable& cond) {
  { std::lock_guard<std::mutex> g(lock); }
  // A waiter holds the lock from testing its flag until it sleeps. Passing through the lock first
  // therefore puts this notify either before that test, which then sees the new flag, or after the
  // sleep began, so the wake is not lost.
  cond.notify_all();
}

// Storage checks of the passive side: the result code of the handshake.
int preparePassiveSend(WsSession* s, const IOUtilOps& ops) {
  WsHandshakeInfo& hs = s->hs;
  void* f = ops.Open(hs.name, KESTO_IO_MODE_READ, ops.pPrivData);
  if (!f) return KESTO_ERR_NOT_SUPPORTED;
  // The open only proves that the file can be read, so that a missing file is refused in the
  // answer and not found out later by the worker.
  ops.Close(f, ops.pPrivData);
  int64_t size = 0;
  if (ops.Stat(hs.name, 0, &size, ops.pPrivData) < 0 || size < 0) return KESTO_ERR_NOT_SUPPORTED;
  // The peer's offset comes from its checkpoint of a file of the size it
  // names; for a file of another size it means nothing.
  if (hs.offset != 0 && hs.fileSize != static_cast<uint64_t>(size)) {
    KESTO_LOG(kLogWarning, "ignore offset %llu for %s: peer file size %llu, stored %lld\n",
              static_cast<unsigned long long>(hs.offset), hs.name, static_cast<unsigned long long>(hs.fileSize),
              static_cast<long long>(size));
    // A peer that names offset 4096 in a file of 10,000 bytes while 12,000 are stored is answered
    // with offset 0 and size 12,000.
    hs.offset = 0;
    hs.size = 0;
  }
  hs.fileSize = static_cast<uint64_t>(size);
  lws_set_timer_usecs(s->wsi, kSecond);
  KESTO_LOG(kLogInfo, "get offset %lld from peer for file %s\n", static_cast<long long>(hs.offset), hs.name);
  return 0;
}

int preparePassiveReceive(WsSession* s, const IOUtilOps& ops) {
  WsHandshakeInfo& hs = s->hs;
  void* f = ops.Open(hs.name, KESTO_IO_MODE_READ, ops.pPrivData);
  if (f) {
    ops.Close(f, ops.pPrivData);
  } else {
    (void)DeleteCBMFile(&ops, hs.name);
    // Any checkpoint of the name was deleted just before. Left in place, it could make the load
    // below resume in the middle of a newly created file that holds none of the earlier bytes.
    if (ops.Create(hs.name, static_cast<int64_t>(hs.fileSize), 0, ops.pPrivData) < 0) {
      return KESTO_ERR_NOT_SUPPORTED;
    }
  }
  // Only a checkpoint of a file of this size says where to resume.
  BitmapList* l = LoadCBMFile(&ops, hs.name, static_cast<int64_t>(hs.fileSize), 0);
  if (l) {
    DestroyBitmapList(s->checkpoint);
    s->checkpoint = l;
    KESTO_LOG(kLogInfo, "load cbm for %s, offset:%lld\n", hs.name, static_cast<long long>(l->offset));
    // This offset goes back in the answer, and the sending peer adopts it in session_process_rsp.
    hs.offset = static_cast<uint64_t>(l->offset);
  }
  return 0;
}

}  // namespace

void client_broadcast(WsClient* c) {
  if (c) wakeAll(c->waitLock, c->waitCond);
}

// A handshaked passive session has both a server and a client. The server is tested first because
// its thread services the connection.
void session_wake_service(WsSession* s) {
  if (s->server) {
    ServiceTickWake(s->server->tick);
  } else if (s->client) {
    ServiceTickWake(s->client->tick);
  }
}

WsSession* session_new(WsClient* client) {
  WsSession* s = new (std::nothrow) WsSession;
  if (!s) return nullptr;
  s->sendQueue = buffer_queue_new();
  s->recvQueue = buffer_queue_new();
  if (!s->sendQueue || !s->recvQueue || os_sem_init(&s->closeSem, 0, 0) != 0) {
    session_free(s);
    return nullptr;
  }
  FillDefaultKey(s->key, s->iv);
  s->client = client;
  return s;
}

void session_free(WsSession* s) {
  if (!s) return;
  // Destroying a std::thread that is still joinable ends the process, so a worker nobody joined is
  // joined here.
  if (s->worker.joinable()) s->worker.join();
  buffer_queue_free(s->sendQueue);
  buffer_queue_free(s->recvQueue);
  buffer_free(s->partial);
  os_sem_destroy(&s->closeSem);
  DestroyBitmapList(s->checkpoint);
  // A plain memset just before the delete could be optimised away; OPENSSL_cleanse is not.
  OPENSSL_cleanse(s->key, sizeof s->key);
  delete s;
}

int session_is_passive(const WsSession* s) { return s->server ? 1 : 0; }

// Takes a snapshot of the client's settings into hs, using the two locks one after the other and
// never nested. hs stays in use after the request is queued: session_process_rsp compares the file
// size in the answer with the one recorded here.
int session_handshake(WsSession* s) {
  WsClient* c = s->client;
  WsHandshakeInfo& hs = s->hs;
  hs = WsHandshakeInfo{};
  {
    std::lock_guard<std::mutex> g(c->sessionLock);
    std::memcpy(hs.name, c->name, sizeof hs.name);
    hs.fileSize = c->fileSize;
    hs.offset = c->offset;
    hs.size = c->size;
  }
  hs.method = c->method.load();
  hs.maxBitrate = static_cast<uint32_t>(clampBitrate(c->maxBitrate.load()));
  {
    std::lock_guard<std::mutex> g(c->settingsLock);
    std::memcpy(hs.authData, c->auth.data, sizeof hs.authData);
    hs.authLen = c->auth.len;
  }
  hs.mtu = c->mtu.load();
  MsgBuffer* b = buffer_new();
  if (!b) return KESTO_ERR_NO_MEMORY;
  msg_build_header(b->data, kMsgRequest);
  msg_build_req(b->data + kMsgHeaderBytes, kCmdHandshake, s->reqSeq.fetch_add(1));
  // The body follows both headers, so only the rest of the buffer is offered to it. A negative
  // result means it was not built, and the buffer is still ours to free.
  int n = handshake_build(&hs, b->data + kReqMessageBytes, kBufferCapacity - kReqMessageBytes);
  if (n < 0) {
    buffer_free(b);
    return KESTO_ERR_NO_MEMORY;
  }
  b->length = kReqMessageBytes + n;
  queueAndRequest(s, b);
  return 0;
}

int session_process_message(WsSession* s, const uint8_t* bytes, int length) {
  MsgView v;
  int r = msg_read(bytes, length, &v);
  if (r == -3) {
    KESTO_LOG(kLogError, "unknown msg type:%d\n", MsgType(v.header));
    return KESTO_ERR_MALFORMED;
  }
  if (r != 0) return KESTO_ERR_MALFORMED;
  switch (MsgType(v.header)) {
    case kMsgResponse: return session_process_rsp(s, v.rsp, v.body, v.bodyLength);
    case kMsgData: return session_process_data(s, v.body, v.bodyLength);
    default: return session_process_req(s, v.header, v.req, v.body, v.bodyLength);
  }
}

int session_process_req(WsSession* s, const uint8_t* header, const uint8_t* req, const uint8_t* body, int length) {
  uint8_t command = ReqCommand(req);
  // A passive session takes exactly one handshake. A second one would reset hs under a running
  // worker, and assigning a new thread over a joinable one ends the process.
  if (session_is_passive(s) && !s->handshaked.load()) {
    return command == kCmdHandshake ? handshake_process(s, header, req, body, length) : KESTO_ERR_INVALID;
  }
  return command == kCmdAdjustBitrate ? adjust_bitrate_process(s, header, req, body, length) : KESTO_ERR_INVALID;
}

// Works in a fixed order: parse and check the fields, ask the authorize callback, claim the name,
// prepare storage, then answer. A malformed request returns an error, which closes the connection
// without an answer. A refusal by one of the later steps becomes the status of a response without
// a body, and the function returns 0. Storage is thus not touched for a peer that was not
// authorised.
int handshake_process(WsSession* s, const uint8_t* header, const uint8_t* req, const uint8_t* body, int length) {
  WsServer* server = s->server;
  IOUtilOps ops = copyOps(server);
  KestoAuthorizeFn authorize;
  {
    std::lock_guard<std::mutex> g(server->settingsLock);
    authorize = server->authorize;
  }
  WsHandshakeInfo& hs = s->hs;
  hs = WsHandshakeInfo{};
  // An impossible value, so that a method the body did not set is caught by the test for a
  // negative one below.
  hs.method = -1;
  if (handshake_parse(body, length, &hs) != 0) return KESTO_ERR_INVALID;
  int nameLength = static_cast<int>(std::strlen(hs.name));
  if (hs.method < 0 || nameLength == 0) {
    KESTO_LOG(kLogError, "handshake failed, method:%d, filename len:%d\n", hs.method, nameLength);
    return KESTO_ERR_INVALID;
  }
  if (hs.mtu == 0) {
    KESTO_LOG(kLogError, "handshake failed, mtu_size:%d\n", static_cast<int>(hs.mtu));
    return KESTO_ERR_INVALID;
  }
  // Written as a subtraction because offset + size could overflow; the first test keeps the
  // subtraction from wrapping. For a file of 100 bytes, offset 40 with size 70 is refused, since
  // 70 is more than the 60 left.
  if (hs.offset > hs.fileSize || hs.size > hs.fileSize - hs.offset) {
    KESTO_LOG(kLogError, "handshake failed, file_size:%llu, size:%llu, offset:%llu\n",
              static_cast<unsigned long long>(hs.fileSize), static_cast<unsigned long long>(hs.size),
              static_cast<unsigned long long>(hs.offset));
    return KESTO_ERR_INVALID;
  }
  KESTO_LOG(kLogDebug, "Remote method is: %d\n", hs.method);
  // Our role mirrors the peer's: a peer that sends (1) makes us receive (0), and a peer that
  // receives (0) makes us send (1).
  hs.method = hs.method == 1 ? 0 : 1;
  KESTO_LOG(kLogInfo, "My method is: %d\n", hs.method);
  bool sends = hs.method == 1;
  std::memcpy(server->nameBuf, hs.name, static_cast<size_t>(nameLength) + 1);

  int result = 0;
  if (authorize) {
    KestoHandleRec handle;
    kesto_backend_init(&handle);
    (void)kesto_backend_set(&handle, server_handle(server), KESTO_BACKEND_WS);
    // The peer uploads when it sends (our method 0): it declares the size.
    server->declaredSize.store(sends ? -1 : static_cast<int64_t>(hs.fileSize));
    server->authPeer[0] = 0;
    if (s->wsi) (void)lws_get_peer_simple(s->wsi, server->authPeer, sizeof server->authPeer);
    int refused = authorize(&handle, hs.authData, hs.authLen);
    // The declared size and the peer address describe this request only, so both are reset as soon
    // as the callback returns.
    server->declaredSize.store(-1);
    server->authPeer[0] = 0;
    if (refused != 0) {
      KESTO_LOG(kLogInfo, "session(%p) auth failed\n", static_cast<void*>(s));
      result = KESTO_ERR_UNAUTHORIZED;
      s->lastError.store(result);
    }
  }
  // Only an authorised request may wait for the session holding its name.
  if (result == 0) result = server_admit_name(server, hs.name);
  if (result == 0) result = sends ? preparePassiveSend(s, ops) : preparePassiveReceive(s, ops);

  MsgBuffer* answer = newResponse(header, req, result);
  if (!answer) return KESTO_ERR_NO_MEMORY;
  if (result == 0) {
    KESTO_LOG(kLogInfo, "session(%p) handshaked ok\n", static_cast<void*>(s));
    // Set before the session joins a client and taken back if that fails. With the flag at 0,
    // session_on_closed frees the session; left at 1, it would wait for a closer that no client
    // provides.
    s->handshaked.store(1);
    int r = server_add_session(server, s);
    if (r != 0) {
      s->handshaked.store(0);
      buffer_free(answer);
      return r;
    }
    WsClient* c = s->client;
    if (sends) applyLowerLimit(c, hs.maxBitrate);
    WsHandshakeInfo mine{};
    mine.method = hs.method;
    mine.fileSize = hs.fileSize;
    mine.offset = hs.offset;
    // Read after applyLowerLimit, so a sender reports the limit that holds now and not the one it
    // had before.
    mine.maxBitrate = static_cast<uint32_t>(clampBitrate(c->maxBitrate.load()));
    int n = handshake_build(&mine, answer->data + answer->length, buffer_space(answer));
    if (n < 0) {
      buffer_free(answer);
      return KESTO_ERR_NO_MEMORY;
    }
    answer->length += n;
  }
  // The answer has to enter the queue before the worker starts. The queue is first in, first out,
  // and the active peer rejects data that arrives ahead of the handshake answer.
  queueAndRequest(s, answer);
  if (result == 0 && !startSessionWorker(s, sends)) return KESTO_ERR_NO_MEMORY;
  return 0;
}

int adjust_bitrate_process(WsSession* s, const uint8_t* header, const uint8_t* req, const uint8_t*, int) {
  int32_t value = ReqValue(req);
  WsClient* c = s->client;
  if (!c || c->method.load() == 0) {
    // A receiver does not limit itself, so the value is parked; an active session picks it up in
    // session_process_rsp.
    s->pendingMaxBitrate.store(value);
  } else {
    int32_t limit = c->maxBitrate.load();
    if (limit == 0 || (value > 0 && value < limit)) (void)client_set_bitrate(c, clampBitrate(value));
  }
  // The status is 0 even when the limit stayed as it was, for example when 800 was asked for under
  // a limit of 500.
  MsgBuffer* b = newResponse(header, req, 0);
  if (!b) return KESTO_ERR_NO_MEMORY;
  queueAndRequest(s, b);
  return 0;
}

int session_process_rsp(WsSession* s, const uint8_t* rsp, const uint8_t* body, int length) {
  int command = RspCommand(rsp);
  int status = RspStatus(rsp);
  KESTO_LOG(kLogInfo, "session(%p) handle rsp:%d code:%d\n", static_cast<void*>(s), command, status);
  if (command != kCmdHandshake) return status;
  // Only an active session waiting for its answer expects one.
  if (session_is_passive(s) || s->handshaked.load()) return KESTO_ERR_INVALID;
  WsClient* c = s->client;
  // Stores the code before waking the client's waiters, so that a woken thread finds it. The
  // returned code makes the caller close the connection.
  auto fail = [&](int code) {
    s->lastError.store(code);
    c->handshakeResult.store(code);
    client_broadcast(c);
    return code;
  };
  if (status != 0) return fail(status);
  bool sends = c->method.load() == 1;
  // Replaces the handshake timer with the one-second rate refresh. A receiver leaves the old timer
  // running, and session_on_timer lets it lapse once the session is handshaked.
  if (sends) lws_set_timer_usecs(s->wsi, kSecond);
  WsHandshakeInfo& hs = s->hs;
  if (length > 0) {
    WsHandshakeInfo peer{};
    if (handshake_parse(body, length, &peer) == 0) {
      if (peer.offset > peer.fileSize) return fail(KESTO_ERR_MALFORMED);
      // A download resumed from our checkpoint must be of the file it was
      // made for: a start inside a file of another size would keep our stale
      // first bytes.
      if (!sends && hs.offset != 0 && peer.offset != 0 && peer.fileSize != hs.fileSize) {
        KESTO_LOG(kLogError, "session(%p) answer resumes %s at %llu in a file of %llu, not %llu\n",
                  static_cast<void*>(s), hs.name, static_cast<unsigned long long>(peer.offset),
                  static_cast<unsigned long long>(peer.fileSize), static_cast<unsigned long long>(hs.fileSize));
        return fail(KESTO_ERR_MALFORMED);
      }
      // The peer's values replace the requested ones. Storage creation and the worker below use
      // them, so they have to be final before either starts.
      hs.fileSize = peer.fileSize;
      hs.offset = peer.offset;
      hs.maxBitrate = peer.maxBitrate;
      if (sends) {
        KESTO_LOG(kLogInfo, "get offset %llu from peer for file %s, file_size:%llu\n",
                  static_cast<unsigned long long>(hs.offset), hs.name, static_cast<unsigned long long>(hs.fileSize));
        applyLowerLimit(c, peer.maxBitrate);
      }
    }
  }
  s->handshaked.store(1);
  if (client_add_session(c, s) != 0) {
    s->handshaked.store(0);
    return fail(KESTO_ERR_INVALID);
  }
  // The exchange empties the slot, so a parked limit is applied once.
  int64_t pending = s->pendingMaxBitrate.exchange(0);
  int32_t limit = c->maxBitrate.load();
  if (limit == 0 || (pending > 0 && pending < limit)) (void)client_set_bitrate(c, clampBitrate(pending));
  client_broadcast(c);
  if (!sends) {
    IOUtilOps ops = copyOps(c);
    // An existing file is left untouched, because a resumed download continues in it. Only a
    // missing one is created, with the size the peer gave.
    void* f = ops.Open(hs.name, KESTO_IO_MODE_READ, ops.pPrivData);
    if (f) {
      ops.Close(f, ops.pPrivData);
    } else if (ops.Create(hs.name, static_cast<int64_t>(hs.fileSize), 0, ops.pPrivData) < 0) {
      return fail(KESTO_ERR_STORAGE);
    }
  }
  if (!startSessionWorker(s, sends)) return fail(KESTO_ERR_NO_MEMORY);
  return 0;
}

int session_process_data(WsSession* s, const uint8_t* payload, int length) {
  // Nothing reaches storage for a connection that has not handshaked.
  if (!s->handshaked.load()) {
    KESTO_LOG(kLogError, "session(%p) data before handshake\n", static_cast<void*>(s));
    return KESTO_ERR_INVALID;
  }
  if (s->hs.method == 1) return KESTO_ERR_INVALID;
  if (length > kBufferCapacity) return KESTO_ERR_NO_MEMORY;
  MsgBuffer* b = buffer_new();
  if (!b) return KESTO_ERR_NO_MEMORY;
  // The payload lies in memory of the caller, which may be freed or reused as soon as this
  // returns, while the worker reads the queue later.
  std::memcpy(b->data, payload, static_cast<size_t>(length));
  b->length = length;
  {
    std::lock_guard<std::mutex> g(s->recvLock);
    buffer_queue_push(s->recvQueue, b);
    // Tested after the push, so a message already received is not dropped and the queue may pass
    // kQueueHigh a little. rxPaused keeps one congestion from being counted and logged again for
    // each further message.
    if (s->recvQueue->bytes > kQueueHigh && !s->rxPaused) {
      KESTO_LOG(kLogWarning, "session(%p) rx flow control 0\n", static_cast<void*>(s));
      lws_rx_flow_control(s->wsi, 0);
      s->rxPaused = true;
      s->rxPauses += 1;
      s->rxPausedAt = s->recvQueue->bytes;
    }
  }
  s->recvCond.notify_all();
  return 0;
}

int session_on_writable(WsSession* s, struct lws* wsi) {
  WsClient* c = s->client;
  if (s->stop.load()) {
    // A receiver's worker decides its own end state.
    bool receiving = s->handshaked.load() && s->hs.method == 0 && s->workerStarted.load();
    if (!receiving) session_end_by_bytes(s);
    client_broadcast(c);
    return -1;
  }
  // The event may come for another reason or before enough tokens have gathered. The message then
  // stays at the head of the queue.
  if (!session_need_write(s)) return 0;
  MsgBuffer* b;
  {
    std::lock_guard<std::mutex> g(s->sendLock);
    b = buffer_queue_pop(s->sendQueue);
  }
  s->sendCond.notify_all();
  if (!b) return 0;
  // The client side masks the bytes in place while writing: look first.
  const bool data = b->length > kMsgHeaderBytes && b->data[2] == kMsgData;
  // lws_write builds the frame header in the bytes in front of data, which is why buffers keep
  // headroom there. libwebsockets expects one write per writable event, so one message goes out
  // here and another event is requested below.
  int n = lws_write(wsi, b->data, static_cast<size_t>(b->length), LWS_WRITE_BINARY);
  if (n < 1) {
    lws_close_reason(wsi, LWS_CLOSE_STATUS_NOSTATUS, nullptr, 0);
    buffer_free(b);
    return -1;
  }
  n = std::min(n, b->length);
  if (data) {
    int64_t payload = n - kMsgHeaderBytes;
    s->rateBits += 8 * static_cast<uint64_t>(payload);
    session_calc_bitrate(s);
    std::lock_guard<std::mutex> g(s->statsLock);
    s->stats.totalBytes += payload;
    s->stats.totalPayload += payload;
    s->stats.totalTraffic += n;
    s->stats.bitrate = static_cast<int>(std::min<uint64_t>(s->rate, INT_MAX));
  } else {
    std::lock_guard<std::mutex> g(s->statsLock);
    s->stats.totalTraffic += n;
  }
  // Answers and requests also use up tokens, although session_need_write lets them pass without
  // asking the bucket.
  if (c) {
    std::lock_guard<std::mutex> g(c->bucketLock);
    (void)token_bucket_consume(&c->bucket, n);
  }
  if (session_need_write(s)) lws_callback_on_writable(wsi);
  buffer_free(b);
  return 0;
}

int session_need_write(WsSession* s) {
  if (!s->wsi) return 0;
  // Returns 1 even with an empty queue: the writable event is where a stopped session gets closed.
  if (s->stop.load()) return 1;
  int64_t headLength;
  bool data;
  {
    std::lock_guard<std::mutex> g(s->sendLock);
    MsgBuffer* head = buffer_queue_peek(s->sendQueue);
    if (!head) return 0;
    headLength = head->length;
    data = head->data[2] == kMsgData;
  }
  // The limit is on the file's bytes: answers and requests go at once, also
  // for a client that is not accepted yet and so gets no refills.
  if (!s->handshaked.load() || s->hs.method == 0 || !data) return 1;
  WsClient* c = s->client;
  if (!c) return 0;
  std::lock_guard<std::mutex> g(c->bucketLock);
  // A lastUpdate of 0 means that the bucket has not started yet, so data waits. sendLock was
  // released above, so the two locks are never held together.
  return c->bucket.lastUpdate != 0 && token_bucket_can_consume(&c->bucket, headLength) > 0;
}

int session_send_buf(WsSession* s, MsgBuffer* b) {
  if (!s || !b || b->length <= 0) return KESTO_ERR_INVALID;
  std::lock_guard<std::mutex> g(s->sendLock);
  buffer_queue_push(s->sendQueue, b);
  return 0;
}

void session_calc_bitrate(WsSession* s) {
  uint32_t now = TimeNowJiffies(nullptr);
  if (s->rateTime == 0) {
    s->rateTime = now;
    return;
  }
  // Unsigned arithmetic survives a wrap of the clock: from 4,294,967,196 to 500 gives 600.
  uint32_t elapsed = now - s->rateTime;
  if (elapsed < 1000) return;
  uint64_t sample = s->rateBits * 1000 / elapsed;
  // The first sample is taken whole, later ones count three fifths. With an old rate of 1,000,000,
  // 8,000,000 bits in 2000 ms give a sample of 4,000,000 and a new rate of 400,000 + 2,400,000 =
  // 2,800,000.
  s->rate = s->rate == 0 ? sample : s->rate * 2 / 5 + sample * 3 / 5;
  s->rateTime = now;
  s->rateBits = 0;
}

void session_end_by_bytes(WsSession* s) {
  int64_t total;
  {
    std::lock_guard<std::mutex> g(s->statsLock);
    total = s->stats.totalBytes;
  }
  int32_t running = kEndRunning;
  // The exchange succeeds only from kEndRunning, so an end state that was set earlier stands.
  s->endState.compare_exchange_strong(running,
                                      total == static_cast<int64_t>(s->hs.fileSize) ? kEndComplete : kEndFailed);
}

void session_publish_bitrate(WsSession* s) {
  std::lock_guard<std::mutex> g(s->statsLock);
  s->stats.bitrate = static_cast<int>(std::min<uint64_t>(s->rate, INT_MAX));
}

int session_stop(WsSession* s) {
  KESTO_LOG(kLogInfo, "session(%p) stop\n", static_cast<void*>(s));
  // Unlike session_close, this neither wakes the service thread nor waits; the connection is still
  // open on return.
  s->stop.store(1);
  return 0;
}

int session_close(WsSession* s) {
  void* c = s->client;
  KESTO_LOG(kLogDebug, "session(%p) of client(%p) close step 1\n", static_cast<void*>(s), c);
  s->stop.store(1);
  session_wake_service(s);
  // session_on_closed posts this on the service thread, so calling session_close from that thread
  // would block forever. It posts for handshaked sessions only.
  os_sem_wait(&s->closeSem);
  KESTO_LOG(kLogDebug, "session(%p) of client(%p) close step 2\n", static_cast<void*>(s), c);
  if (s->workerStarted.load()) {
    KESTO_LOG(kLogDebug, "session(%p) of client(%p) close step 3\n", static_cast<void*>(s), c);
    if (s->worker.joinable()) s->worker.join();
  }
  KESTO_LOG(kLogDebug, "session(%p) of client(%p) close over\n", static_cast<void*>(s), c);
  return 0;
}

int session_receive(WsSession* s, struct lws* wsi, const void* in, size_t length) {
  // libwebsockets may split a message into frames and also deliver a frame in parts, so both
  // conditions have to hold before the message is complete.
  bool whole = lws_is_final_fragment(wsi) && lws_remaining_packet_payload(wsi) == 0;
  if (!s->partial && whole) {
    if (length > static_cast<size_t>(kMaxMessage)) return KESTO_ERR_MALFORMED;
    return session_process_message(s, static_cast<const uint8_t*>(in), static_cast<int>(length));
  }
  // A message that arrives in pieces is gathered first: every message is
  // processed whole.
  if (!s->partial && !(s->partial = buffer_new())) return KESTO_ERR_MALFORMED;
  if (length > 0 && buffer_input(s->partial, in, static_cast<int>(std::min<size_t>(length, INT_MAX))) != 0) {
    return KESTO_ERR_MALFORMED;
  }
  if (!whole) return 0;
  MsgBuffer* m = s->partial;
  // Detached first, so that the next message starts with a new buffer. After an error in
  // gathering, the buffer stays in partial and session_free releases it.
  s->partial = nullptr;
  int r = session_process_message(s, m->data, m->length);
  buffer_free(m);
  return r;
}

int session_on_timer(WsSession* s, struct lws* wsi, bool active) {
  if (s && s->handshaked.load()) {
    if (s->hs.method == 1) {
      // Also runs while nothing is written, so a stalled sender's rate falls: a sample of 0 leaves
      // two fifths of it each time.
      session_calc_bitrate(s);
      session_publish_bitrate(s);
      lws_set_timer_usecs(wsi, kSecond);
    }
    return 0;
  }
  if (active) {
    KESTO_LOG(kLogWarning, "session(%p) handshak timeout\n", static_cast<void*>(s));
  } else {
    KESTO_LOG(kLogWarning, "session(%p) handshake timeout\n", static_cast<void*>(s));
  }
  lws_close_reason(wsi, LWS_CLOSE_STATUS_NOSTATUS, nullptr, 0);
  lws_set_timer_usecs(wsi, LWS_SET_TIMER_USEC_CANCEL);
  return -1;
}

void session_on_closed(WsSession* s, struct lws* wsi) {
  if (!s) return;
  lws_set_timer_usecs(wsi, LWS_SET_TIMER_USEC_CANCEL);
  // Later callbacks for this connection must not find a session that may already be freed.
  lws_set_wsi_user(wsi, nullptr);
  s->wsi = nullptr;
  s->connected.store(0);
  if (!s->handshaked.load()) {
    session_free(s);
    return;
  }
  void* p = s;
  KESTO_LOG(kLogDebug, "session(%p) LWS closed 1\n", p);
  wakeAll(s->recvLock, s->recvCond);
  KESTO_LOG(kLogDebug, "session(%p) LWS closed 2\n", p);
  wakeAll(s->sendLock, s->sendCond);
  KESTO_LOG(kLogDebug, "session(%p) LWS closed 3\n", p);
  client_broadcast(s->client);
  // Has to be the last use of the session: the closer may free it right after the post, so the log
  // line below uses only the saved pointer value.
  os_sem_post(&s->closeSem);
  KESTO_LOG(kLogDebug, "session(%p) LWS closed 4\n", p);
}

}  // namespace kesto::ws
