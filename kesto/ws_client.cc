// The per-file WebSocket client: joining sessions, the active transfer with
// its own context and service thread, the service pass, waiting, bit-rate
// changes, statistics, stop, close and free.
#include "kesto/ws_client.h"

#include <libwebsockets.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

#include "kesto/checkpoint.h"
#include "kesto/log.h"
#include "kesto/time.h"
#include "kesto/ws_server.h"
#include "kesto/ws_service.h"
#include "kesto/ws_session.h"

namespace kesto::ws {
namespace {

// Drives one file's transfer over a linked list of sessions. For an active client, client_start
// creates a libwebsockets context and a thread that alternates lws_service with client_serve,
// while the caller waits for the handshake and then for the sessions to end. A passive client
// belongs to a server, copies its settings and receives sessions through client_add_session.
// sessionLock guards the list and the file's name and sizes, waitLock goes with waitCond, and
// bucketLock guards the token bucket. client_close must come before client_free, because it joins
// the thread that uses the object.
constexpr int kHandshakeWaitMs = 5000;
constexpr unsigned kClientServiceBuffer = 1048576;

int callbackClient(struct lws* wsi, enum lws_callback_reasons reason, void* user, void* in, size_t len);

// The per-session size is 0, so libwebsockets allocates no user data and the callback attaches the
// session itself. The null entry ends the list.
const struct lws_protocols kClientProtocols[] = {
    {"kesto", callbackClient, 0, 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

// Works because client_start puts the client in the context's user field.
WsClient* clientOf(struct lws* wsi) { return static_cast<WsClient*>(lws_context_user(lws_get_context(wsi))); }

int callbackClient(struct lws* wsi, enum lws_callback_reasons reason, void*, void* in, size_t len) {
  WsSession* s = static_cast<WsSession*>(lws_wsi_user(wsi));
  switch (reason) {
    case LWS_CALLBACK_CLIENT_ESTABLISHED: {
      KESTO_LOG(kLogDebug, "session connnected\n");
      WsClient* c = clientOf(wsi);
      // The session exists only from this point, so callbacks for a connection that was never
      // established see a null session.
      s = session_new(c);
      if (!s) return -1;
      s->wsi = wsi;
      s->connected.store(1);
      lws_set_wsi_user(wsi, s);
      if (session_handshake(s) != 0) return -1;
      // This timer fires once, after 5 seconds, as LWS_CALLBACK_TIMER.
      lws_set_timer_usecs(wsi, 5 * LWS_USEC_PER_SEC);
      return 0;
    }
    case LWS_CALLBACK_CLIENT_RECEIVE: {
      if (!s) return -1;
      int r = session_receive(s, wsi, in, len);
      if (r != 0) {
        KESTO_LOG(kLogError, "session(%p) process message failed, ret:%d\n", static_cast<void*>(s), r);
        // The close status has to be set before returning -1, which makes libwebsockets drop the
        // connection.
        lws_close_reason(wsi, LWS_CLOSE_STATUS_NORMAL, nullptr, 0);
        return -1;
      }
      return 0;
    }
    case LWS_CALLBACK_CLIENT_WRITEABLE: return s && session_on_writable(s, wsi) < 0 ? -1 : 0;
    case LWS_CALLBACK_TIMER: return session_on_timer(s, wsi, true);
    case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
    case LWS_CALLBACK_CLIENT_CLOSED:
    case LWS_CALLBACK_CLOSED:
      if (s && s->handshaked.load()) {
        KESTO_LOG(kLogInfo, "session(%p) ws closed\n", static_cast<void*>(s));
      }
      session_on_closed(s, wsi);
      return 0;
    default: return 0;
  }
}

// Body of the service thread: it connects, serves the context until running is cleared or
// lws_service fails, then destroys the context.
void clientRunRoutine(WsClient* c) {
  struct lws_client_connect_info info;
  std::memset(&info, 0, sizeof info);
  char addr[32];
  uint32_t port;
  {
    // The connect info holds pointers only, so the address is copied to a local that stays
    // unchanged if the settings are altered meanwhile.
    std::lock_guard<std::mutex> g(c->settingsLock);
    std::memcpy(addr, c->addr, sizeof addr);
    port = c->port;
  }
  KESTO_LOG(kLogDebug, "connect %s:%d\n", addr, static_cast<int>(port));
  info.context = c->context;
  info.address = addr;
  info.port = static_cast<int>(port);
  info.ssl_connection = 0;
  info.path = "/";
  info.host = addr;
  info.origin = addr;
  info.protocol = nullptr;
  info.ietf_version_or_minus_one = -1;
  if (!lws_client_connect_via_info(&info)) {
    KESTO_LOG(kLogError, "ws connect failed\n");
    KESTO_LOG(kLogError, "client start connect failed: %d\n", KESTO_ERR_SOCKET);
  }
  int n = 0;
  while (n >= 0 && c->running.load()) {
    n = lws_service(c->context, 0);
    client_serve(c);
  }
  // The tick was started on this context, so it is stopped before the context goes away.
  ServiceTickStop(c->tick);
  lws_context_destroy(c->context);
  c->context = nullptr;
  KESTO_LOG(kLogDebug, "client thread quit\n");
}

bool allHandshaked(WsClient* c) {
  std::lock_guard<std::mutex> g(c->sessionLock);
  // An empty list counts as not ready, which keeps client_start waiting until the first session
  // joins.
  if (!c->sessionHead) return false;
  for (WsSession* s = c->sessionHead; s; s = s->next) {
    if (!s->handshaked.load()) return false;
  }
  return true;
}

// A receiving session is over once its worker has decided its end; any
// other once it has an end state or its connection is gone.
bool sessionOver(WsSession* s) {
  if (s->endState.load() != kEndRunning) return true;
  if (s->connected.load()) return false;
  return !(s->hs.method == 0 && s->workerStarted.load());
}

// Unlike allHandshaked, an empty list gives true here, so client_wait returns at once with 0 when
// there are no sessions.
bool allOver(WsClient* c) {
  std::lock_guard<std::mutex> g(c->sessionLock);
  for (WsSession* s = c->sessionHead; s; s = s->next) {
    if (!sessionOver(s)) return false;
  }
  return true;
}

// Loads the checkpoint of an active download: where it resumes.
void loadDownloadCheckpoint(WsClient* c, const IOUtilOps& ops) {
  void* f = ops.Open(c->name, KESTO_IO_MODE_READ, ops.pPrivData);
  // Without the local file its checkpoint has nothing to resume, so it is deleted and the offset
  // stays at the 0 client_start set.
  if (!f) {
    (void)DeleteCBMFile(&ops, c->name);
    return;
  }
  ops.Close(f, ops.pPrivData);
  BitmapList* l = LoadCBMFile(&ops, c->name, 0, 0);
  if (!l) return;
  KESTO_LOG(kLogInfo, "load cbm for %s, offset:%lld\n", c->name, static_cast<long long>(l->offset));
  std::lock_guard<std::mutex> g(c->sessionLock);
  c->fileSize = static_cast<uint64_t>(l->fileSize);
  c->offset = static_cast<uint64_t>(l->offset);
  DestroyBitmapList(l);
}

}  // namespace

WsClient* client_new(WsServer* server) {
  WsClient* c = new (std::nothrow) WsClient;
  if (!c) return nullptr;
  // These defaults stay in force when the server's own values are 0 or less.
  c->mtu.store(1024);
  c->blockSize.store(992);
  if (server) {
    c->server = server;
    std::lock_guard<std::mutex> g(server->settingsLock);
    c->ioOps = server->ioOps;
    c->authorize = server->authorize;
    c->auth = server->auth;
    c->encryptionType.store(server->encryptionType.load());
    if (server->mtu.load() > 0) c->mtu.store(server->mtu.load());
    if (server->blockSize.load() > 0) c->blockSize.store(server->blockSize.load());
    c->maxBitrate.store(server->maxBitrate.load());
  }
  return c;
}

HandleSettings* client_handle(WsClient* c) { return c; }

int client_is_passive(const WsClient* c) { return c->server ? 1 : 0; }

// Links a session into the client after giving it an encryption key if one is needed. For a
// passive client the peer's handshake supplies the file's name, method and size.
int client_add_session(WsClient* c, WsSession* s) {
  if (client_is_passive(c)) {
    std::lock_guard<std::mutex> g(c->sessionLock);
    std::memcpy(c->name, s->hs.name, sizeof c->name);
    c->method.store(s->hs.method);
    c->fileSize = s->hs.fileSize;
  }
  if (client_is_passive(c) && s->hs.mtu != 0) handle_set_mtu_size(c, s->hs.mtu);
  s->client = c;
  s->server = c->server;
  s->encryptionType = c->encryptionType.load();
  if (s->encryptionType != 0) {
    char name[kNameBytes];
    {
      // The name is copied out so that the key is generated without holding the lock.
      std::lock_guard<std::mutex> g(c->sessionLock);
      std::memcpy(name, c->name, sizeof name);
    }
    if (kesto_generate_encrypt_key(static_cast<int>(s->encryptionType), name, s->key, s->iv) != 0) {
      KESTO_LOG(kLogError, "session(%p) no key for %s\n", static_cast<void*>(s), name);
      // The session is not linked yet, so client_free will not free it after this failure.
      return KESTO_ERR_INVALID;
    }
  }
  std::lock_guard<std::mutex> g(c->sessionLock);
  s->next = nullptr;
  *c->sessionTail = s;
  // sessionTail addresses the last next link, or sessionHead when the list is empty, so appending
  // is the same in both cases.
  c->sessionTail = &s->next;
  return 0;
}

// Runs a whole active transfer and returns only when it has ended or failed. The order is: check
// the name and callbacks, find the size or resume point, start the thread, wait for the handshake,
// then wait for the sessions.
int client_start(WsClient* c, const char* name, int method, int64_t offset, int64_t size) {
  KESTO_LOG(kLogDebug, " client start , file:%s, method:%d, offset:%lld, size:%lld\n", name ? name : "(null)", method,
            static_cast<long long>(offset), static_cast<long long>(size));
  if (!name || !*name || std::strlen(name) > static_cast<size_t>(kMaxNameLen)) {
    return KESTO_ERR_INVALID;
  }
  IOUtilOps ops;
  {
    // Working on a copy keeps the lock free during file callbacks, which may be slow.
    std::lock_guard<std::mutex> g(c->settingsLock);
    ops = c->ioOps;
  }
  if (!ops.Open || !ops.Close || !ops.Stat || !ops.Read || !ops.Write || !ops.Seek || !ops.Create) {
    return KESTO_ERR_INVALID;
  }
  {
    std::lock_guard<std::mutex> g(c->sessionLock);
    std::snprintf(c->name, sizeof c->name, "%s", name);
    c->fileSize = 0;
    c->offset = 0;
    c->size = 0;
  }
  c->method.store(method);
  if (method == 1) {
    // Opening the source for reading shows early that it can be read; Stat then gives the size.
    void* f = ops.Open(c->name, KESTO_IO_MODE_READ, ops.pPrivData);
    if (!f) return KESTO_ERR_NOT_SUPPORTED;
    ops.Close(f, ops.pPrivData);
    int64_t fileSize = 0;
    if (ops.Stat(c->name, 0, &fileSize, ops.pPrivData) < 0 || fileSize < 0) {
      return KESTO_ERR_NOT_SUPPORTED;
    }
    std::lock_guard<std::mutex> g(c->sessionLock);
    c->fileSize = static_cast<uint64_t>(fileSize);
  } else {
    loadDownloadCheckpoint(c, ops);
  }
  if (c->context) return KESTO_ERR_ALREADY;

  struct lws_context_creation_info info;
  std::memset(&info, 0, sizeof info);
  info.port = CONTEXT_PORT_NO_LISTEN;
  info.protocols = kClientProtocols;
  info.gid = -1;
  info.uid = -1;
  info.options = 0;
  info.user = c;
  info.pt_serv_buf_size = kClientServiceBuffer;
  c->context = lws_create_context(&info);
  if (!c->context) {
    KESTO_LOG(kLogError, "create lws context failed\n");
    return KESTO_ERR_SOCKET;
  }
  c->tick = ServiceTickStart(c->context);
  // Set before the thread starts, because its loop ends as soon as it finds running at 0.
  c->running.store(1);
  try {
    c->thread = std::thread(clientRunRoutine, c);
    c->threadStarted = true;
  } catch (const std::system_error&) {
    c->running.store(0);
    lws_context_destroy(c->context);
    c->context = nullptr;
    return KESTO_ERR_NO_MEMORY;
  }

  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHandshakeWaitMs);
  bool ready = false;
  {
    std::unique_lock<std::mutex> g(c->waitLock);
    // The predicate takes sessionLock while waitLock is held. Code holding sessionLock must
    // therefore not take waitLock, or the two threads could deadlock.
    ready = c->waitCond.wait_until(
        g, deadline, [c] { return allHandshaked(c) || c->stop.load() || c->handshakeResult.load() != 0; });
  }
  // The service thread is still running after this return; client_close stops and joins it.
  if (!ready) return KESTO_ERR_TIMEOUT;
  if (c->stop.load()) return KESTO_ERR_SOCKET;
  if (int r = c->handshakeResult.load(); r != 0) return r;
  int r = client_wait(c);
  if (r == kEndComplete) return 0;
  // A failure without a recorded code becomes KESTO_ERR_SEND; a code already stored is kept.
  if (c->handshakeResult.load() == 0) c->handshakeResult.store(KESTO_ERR_SEND);
  return c->handshakeResult.load();
}

// One pass over the sessions, made by an active client's thread after each lws_service call. It
// asks for writable callbacks, resumes paused receiving and refills the upload's token bucket.
void client_serve(WsClient* c) {
  {
    std::lock_guard<std::mutex> g(c->sessionLock);
    for (WsSession* s = c->sessionHead; s; s = s->next) {
      if (session_need_write(s)) lws_callback_on_writable(s->wsi);
      // Only a connected, handshaked session that receives the file can have its input paused
      // here.
      if (!s->wsi || !s->handshaked.load() || s->hs.method != 0) continue;
      std::lock_guard<std::mutex> r(s->recvLock);
      // Receiving resumes only once the queue has drained to kQueueLow, which avoids switching
      // flow control on and off for each message. recvLock is taken inside sessionLock, and that
      // order must be kept.
      if (s->rxPaused && s->recvQueue->bytes <= kQueueLow) {
        KESTO_LOG(kLogWarning, "session(%p) rx flow control 1\n", static_cast<void*>(s));
        lws_rx_flow_control(s->wsi, 1);
        s->rxPaused = false;
        s->rxResumedAt = s->recvQueue->bytes;
      }
    }
  }
  if (c->method.load() == 1) {
    std::lock_guard<std::mutex> g(c->bucketLock);
    // A lastUpdate of 0 marks a bucket that has not started, which is left alone.
    if (c->bucket.lastUpdate != 0) token_bucket_update(&c->bucket, TimeNowJiffies(nullptr));
  }
}

bool client_all_over(WsClient* c) { return allOver(c); }

int client_wait(WsClient* c) {
  {
    std::unique_lock<std::mutex> g(c->waitLock);
    while (!allOver(c)) {
      std::printf("client(%p) wait for sessions\n", static_cast<void*>(c));
      // The wait is limited to one second, so an end state set without a notification is still
      // noticed.
      c->waitCond.wait_for(g, std::chrono::seconds(1));
    }
  }
  int result = 0;
  {
    std::lock_guard<std::mutex> g(c->sessionLock);
    for (WsSession* s = c->sessionHead; s; s = s->next) {
      session_end_by_bytes(s);
      result = s->endState.load();
      // The first failed session decides the result; otherwise the last session's state is
      // returned.
      if (result == kEndFailed) break;
      // Keeps the first non-zero error: sessions with 0, -3 and -4 leave -3.
      if (c->handshakeResult.load() == 0) c->handshakeResult.store(s->lastError.load());
    }
  }
  KESTO_LOG(kLogDebug, "client(%p) wait over, event:%d\n", static_cast<void*>(c), result);
  return result;
}

int client_stop(WsClient* c) {
  KESTO_LOG(kLogInfo, "[ws] client(%p) stop\n", static_cast<void*>(c));
  // The flag is set before the broadcast so that a client_start woken during the handshake wait
  // sees it and returns. Nothing is joined or freed here.
  c->stop.store(1);
  {
    std::lock_guard<std::mutex> g(c->sessionLock);
    for (WsSession* s = c->sessionHead; s; s = s->next) (void)session_stop(s);
  }
  client_broadcast(c);
  return 0;
}

// Closes the sessions while the service thread is still running, then ends and joins that thread,
// and last removes a passive client from its server. The sessions stay linked until client_free.
int client_close(WsClient* c) {
  KESTO_LOG(kLogInfo, "client(%p) close start\n", static_cast<void*>(c));
  if (c->server) {
    // Under the server lock no session of the name joins after this.
    std::lock_guard<std::mutex> g(c->server->lock);
    c->closing.store(true);
  }
  WsSession* s;
  {
    std::lock_guard<std::mutex> g(c->sessionLock);
    s = c->sessionHead;
  }
  while (s) {
    (void)session_close(s);
    // The lock covers only the step to the next session and is not held during session_close.
    std::lock_guard<std::mutex> g(c->sessionLock);
    s = s->next;
  }
  KESTO_LOG(kLogInfo, "client(%p) all sessions close\n", static_cast<void*>(c));
  c->running.store(0);
  // Waking comes after running is cleared, so the loop finds 0 when it next tests the flag.
  ServiceTickWake(c->tick);
  if (c->threadStarted) {
    c->thread.join();
    c->threadStarted = false;
  }
  if (c->server) (void)server_del_client(c->server, c);
  KESTO_LOG(kLogInfo, "client(%p) close end\n", static_cast<void*>(c));
  return 0;
}

// Deletes the client and the sessions it owns. Each session is unlinked under the lock but freed
// outside it.
void client_free(WsClient* c) {
  if (!c) return;
  KESTO_LOG(kLogDebug, "client(%p) star to free\n", static_cast<void*>(c));
  for (;;) {
    WsSession* s;
    {
      std::lock_guard<std::mutex> g(c->sessionLock);
      s = c->sessionHead;
      if (!s) break;
      c->sessionHead = s->next;
      // The tail would otherwise point into the session about to be freed.
      if (!c->sessionHead) c->sessionTail = &c->sessionHead;
    }
    KESTO_LOG(kLogDebug, "session(%p) free\n", static_cast<void*>(s));
    session_free(s);
  }
  ServiceTickFree(c->tick);
  KESTO_LOG(kLogDebug, "client(%p) freed\n", static_cast<void*>(c));
  delete c;
}

int client_get_stat(WsClient* c, SessionStatistics* st) {
  if (!c || !st) return KESTO_ERR_INVALID;
  *st = SessionStatistics{};
  std::lock_guard<std::mutex> g(c->sessionLock);
  int64_t bitrate = 0;
  for (WsSession* s = c->sessionHead; s; s = s->next) {
    // statsLock is taken inside sessionLock, one session at a time.
    std::lock_guard<std::mutex> l(s->statsLock);
    st->totalBytes += s->stats.totalBytes;
    st->totalPayload += s->stats.totalPayload;
    st->totalTraffic += s->stats.totalTraffic;
    bitrate += s->stats.bitrate;
  }
  // The sum is kept in 64 bits and capped: two sessions at 1,500,000,000 report 2,147,483,647
  // rather than overflow.
  st->bitrate = static_cast<int>(std::min<int64_t>(bitrate, INT32_MAX));
  return 0;
}

// An upload is limited locally through the token bucket. In a download the peer does the sending,
// so the new limit goes to it as a request on the first session.
int client_set_bitrate(WsClient* c, int32_t bps) {
  KESTO_LOG(kLogInfo, "client(%p, method:%d) set max bitrate:%d\n", static_cast<void*>(c), c->method.load(), bps);
  // Stored first, so the value is kept even when no session exists yet.
  c->maxBitrate.store(bps);
  std::lock_guard<std::mutex> g(c->sessionLock);
  WsSession* first = c->sessionHead;
  if (!first) return 0;
  if (c->method.load() == 1) {
    std::lock_guard<std::mutex> b(c->bucketLock);
    // A negative rate is passed on as 0, since the bucket takes an unsigned value.
    token_bucket_set_bitrate(&c->bucket, static_cast<uint64_t>(bps < 0 ? 0 : bps));
    return 0;
  }
  if (!first->connected.load()) return 0;
  MsgBuffer* m = buffer_new();
  if (!m) return KESTO_ERR_NO_MEMORY;
  msg_build_header(m->data, kMsgRequest);
  // The request follows the message header directly, and fetch_add gives each one its own sequence
  // number.
  msg_build_req(m->data + kMsgHeaderBytes, kCmdAdjustBitrate, first->reqSeq.fetch_add(1));
  SetReqValue(m->data + kMsgHeaderBytes, bps);
  m->length = kMsgHeaderBytes + kReqHeaderBytes;
  (void)session_send_buf(first, m);
  // The caller may be on another thread, so the service thread is woken to do the writing.
  session_wake_service(first);
  std::printf("client(%p) request max bitrate:%d\n", static_cast<void*>(c), bps);
  return 0;
}

}  // namespace kesto::ws
