// The WebSocket server: listening context, service thread, connection
// events, grouping of handshaked sessions by file name, accept and close.
#include "kesto/ws_server.h"

#include <libwebsockets.h>

#include <chrono>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "kesto/log.h"
#include "kesto/ws_client.h"
#include "kesto/ws_service.h"
#include "kesto/ws_session.h"

namespace kesto::ws {
namespace {

// The protocol entry below gives a receive size of 0, which makes libwebsockets use this buffer
// size. It is well above the largest message of 65,540 bytes.
constexpr unsigned kServiceBuffer = 1048576;
constexpr unsigned kHeaderPool = 256;
constexpr unsigned kTimeoutSecs = 5;
// A PING after 5 idle seconds; without an answer within the 5 s time-out
// the connection is dropped.
const lws_retry_bo_t kIdlePolicy = {nullptr, 0, 0, 5, 10, 0};

int callbackServer(struct lws* wsi, enum lws_callback_reasons reason, void* user, void* in, size_t len);

// The per-session size of 0 stops the library from allocating user data, which leaves the user
// pointer free for the WsSession set on connect. The null entry ends the list.
const struct lws_protocols kServerProtocols[] = {
    {"kesto", callbackServer, 0, 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

// The context's user pointer is the server, set in server_start before the context is created.
WsServer* serverOf(struct lws* wsi) { return static_cast<WsServer*>(lws_context_user(lws_get_context(wsi))); }

int callbackServer(struct lws* wsi, enum lws_callback_reasons reason, void*, void* in, size_t len) {
  WsSession* s = static_cast<WsSession*>(lws_wsi_user(wsi));
  switch (reason) {
    case LWS_CALLBACK_ESTABLISHED: {
      // The session starts without a client; it joins one through server_add_session, once its
      // handshake has given a file name.
      s = session_new(nullptr);
      if (!s) return -1;
      KESTO_LOG(kLogDebug, "session(%p) connected\n", static_cast<void*>(s));
      s->wsi = wsi;
      s->connected.store(1);
      s->server = serverOf(wsi);
      lws_set_wsi_user(wsi, s);
      // The timer fires once, as LWS_CALLBACK_TIMER below, unless it is armed again.
      lws_set_timer_usecs(wsi, 5 * LWS_USEC_PER_SEC);
      return 0;
    }
    case LWS_CALLBACK_RECEIVE: {
      if (!s) return -1;
      int r = session_receive(s, wsi, in, len);
      if (r != 0) {
        KESTO_LOG(kLogError, "process message failed, ret:%d\n", r);
        lws_close_reason(wsi, LWS_CLOSE_STATUS_NOSTATUS, nullptr, 0);
        // A nonzero return tells the library to close the connection, so the close reason has to
        // be set before it.
        return -1;
      }
      return 0;
    }
    case LWS_CALLBACK_SERVER_WRITEABLE: return s && session_on_writable(s, wsi) < 0 ? -1 : 0;
    case LWS_CALLBACK_TIMER: return session_on_timer(s, wsi, false);
    case LWS_CALLBACK_CLOSED:
      if (!s) return 0;
      KESTO_LOG(kLogInfo, "session(%p) LWS closed\n", static_cast<void*>(s));
      {
        // The address is kept only for the last log line, so that nothing reads the session after
        // session_on_closed.
        void* p = s;
        session_on_closed(s, wsi);
        KESTO_LOG(kLogDebug, "session(%p) LWS closed over\n", p);
      }
      return 0;
    default: return 0;
  }
}

void serveClients(WsServer* s) {
  // The lock is held for the whole walk, so server_accept and server_del_client cannot relink a
  // client under it. It is not recursive: client_serve must not call back into a function here
  // that takes it.
  std::lock_guard<std::mutex> g(s->lock);
  for (WsClient* c = s->acceptedHead; c; c = c->next) client_serve(c);
  // While closing, clients that were never accepted must still close.
  if (s->closing.load()) {
    for (WsClient* c = s->pendingHead; c; c = c->next) client_serve(c);
  }
}

void serverRunRoutine(WsServer* s) {
  KESTO_LOG(kLogDebug, "[ws] server run\n");
  int n = 0;
  while (n >= 0 && !s->stop.load()) {
    // A negative result ends the loop just as the stop flag does. The clients are served after
    // each return, whatever woke the service call.
    n = lws_service(s->context, 0);
    serveClients(s);
  }
  ServiceTickStop(s->tick);
  // The context is destroyed on the thread that served it, and connections still open get their
  // closed callback from in here. Their sessions and the server must therefore outlive this call,
  // which the join in server_close ensures.
  lws_context_destroy(s->context);
  s->context = nullptr;
  KESTO_LOG(kLogInfo, "server lws service thread quit\n");
}

// Unlinks `c` from a list; true when it was there.
bool unlink(WsClient** head, WsClient*** tail, WsClient* c) {
  // The walk holds the address of the pointer that leads to each client, so the head needs no
  // special case.
  for (WsClient** link = head; *link; link = &(*link)->next) {
    if (*link != c) continue;
    *link = c->next;
    // Removing the last client moves the tail back to the link before it. With A and B listed,
    // removing B leaves the tail at A's next; removing A as well leaves it at the head.
    if (!*link) *tail = link;
    c->next = nullptr;
    return true;
  }
  return false;
}

// For an empty list the tail must hold the address of the head, so the same store sets the head or
// the last client's next.
void append(WsClient*** tail, WsClient* c) {
  c->next = nullptr;
  **tail = c;
  *tail = &c->next;
}

// The client of `name` that still moves data, or null. Under the server lock.
// A client whose sessions are all over is skipped: a new connection of its
// name makes a client of its own rather than join one its caller is closing.
WsClient* findByName(WsClient* head, const char* name) {
  // client_all_over takes the session lock while the server lock is held. That fixes the order as
  // server lock first, then session lock; taking them the other way round elsewhere could
  // deadlock.
  for (WsClient* c = head; c; c = c->next) {
    if (!c->closing.load() && std::strcmp(c->name, name) == 0 && !client_all_over(c)) return c;
  }
  return nullptr;
}

// Whether a connection of `c` is still open. Takes the client's session lock.
bool anyConnected(WsClient* c) {
  std::lock_guard<std::mutex> g(c->sessionLock);
  for (WsSession* x = c->sessionHead; x; x = x->next) {
    if (x->connected.load()) return true;
  }
  return false;
}

// Closes and frees every client still listed.
void closeAllClients(WsServer* s) {
  for (;;) {
    WsClient* c;
    {
      std::lock_guard<std::mutex> g(s->lock);
      // The lock is dropped before the client is closed, because leaving the server goes through
      // server_del_client, which takes it. The loop relies on that unlinking: it picks the head
      // afresh each time and ends when both lists are empty.
      c = s->acceptedHead ? s->acceptedHead : s->pendingHead;
    }
    if (!c) return;
    (void)client_close(c);
    client_free(c);
  }
}

}  // namespace

WsServer* server_new() {
  WsServer* s = new (std::nothrow) WsServer;
  if (!s) KESTO_LOG(kLogError, "out of memeory\n");
  return s;
}

HandleSettings* server_handle(WsServer* s) { return s; }

int server_start(WsServer* s) {
  // A server can be started once; a second call changes nothing.
  if (s->context || s->threadStarted) return KESTO_ERR_ALREADY;
  uint32_t port;
  {
    std::lock_guard<std::mutex> g(s->settingsLock);
    const IOUtilOps& o = s->ioOps;
    // All seven callbacks must be set before the start, so a missing one is reported here and not
    // in the middle of a transfer.
    if (!o.Open || !o.Close || !o.Stat || !o.Read || !o.Write || !o.Seek || !o.Create) {
      KESTO_LOG(kLogError, "server(%p) has no storage callbacks\n", static_cast<void*>(s));
      return KESTO_ERR_INVALID;
    }
    port = s->port;
  }
  struct lws_context_creation_info info;
  std::memset(&info, 0, sizeof info);
  info.port = static_cast<int>(port);
  info.protocols = kServerProtocols;
  info.gid = -1;
  info.uid = -1;
  info.options = 0;
  info.user = s;
  info.max_http_header_pool = kHeaderPool;
  info.timeout_secs = kTimeoutSecs;
  info.pt_serv_buf_size = kServiceBuffer;
  info.retry_and_idle_policy = &kIdlePolicy;
  s->context = lws_create_context(&info);
  if (!s->context) {
    KESTO_LOG(kLogError, "create context failed\n");
    return KESTO_ERR_SOCKET;
  }
  // With port 0 the system picks a free one, so the real port is read back and stored for later
  // readers. The library names its first vhost "default" when none is given.
  int listening = lws_get_vhost_listen_port(lws_get_vhost_by_name(s->context, "default"));
  if (listening > 0) {
    std::lock_guard<std::mutex> g(s->settingsLock);
    s->port = static_cast<uint32_t>(listening);
  }
  s->tick = ServiceTickStart(s->context);
  KESTO_LOG(kLogInfo, "[ws] listen port:%d\n", listening);
  try {
    s->thread = std::thread(serverRunRoutine, s);
    s->threadStarted = true;
  } catch (const std::system_error&) {
    lws_context_destroy(s->context);
    s->context = nullptr;
    return KESTO_ERR_NO_MEMORY;
  }
  return 0;
}

WsClient* server_accept(WsServer* s, int timeoutUs) {
  // A timeout of zero or less puts the deadline at now, which turns the call into a poll: a client
  // already pending is still returned.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(timeoutUs > 0 ? timeoutUs : 0);
  std::unique_lock<std::mutex> g(s->lock);
  s->cond.wait_until(g, deadline, [s] { return s->pendingHead || s->stop.load(); });
  WsClient* c = s->pendingHead;
  // A stopped server gives null even when a client is pending; server_close frees that one.
  if (!c || s->stop.load()) return nullptr;
  (void)unlink(&s->pendingHead, &s->pendingTail, c);
  // Both list changes happen under one hold of the lock, so a lookup by name never misses a client
  // on its way between the lists.
  append(&s->acceptedTail, c);
  return c;
}

int server_add_session(WsServer* s, WsSession* session) {
  {
    std::lock_guard<std::mutex> g(s->lock);
    WsClient* c = findByName(s->acceptedHead, session->hs.name);
    if (!c) c = findByName(s->pendingHead, session->hs.name);
    // The session joins while the lock is still held, so the client found cannot be unlinked in
    // between.
    if (c) return client_add_session(c, session);
  }
  KESTO_LOG(kLogInfo, "no client found, create client to add session(%p)\n", static_cast<void*>(session));
  WsClient* c = client_new(s);
  if (!c) return KESTO_ERR_NO_MEMORY;
  // The session joins before the client is listed, so server_accept never hands out a client that
  // has no session yet.
  int r = client_add_session(c, session);
  if (r != 0) {
    // The link is cut on both sides before the client is freed, since client_free frees every
    // session in its list and this one still belongs to the caller.
    session->client = nullptr;
    c->sessionHead = nullptr;
    client_free(c);
    return r;
  }
  {
    std::lock_guard<std::mutex> g(s->lock);
    append(&s->pendingTail, c);
  }
  s->cond.notify_all();
  return 0;
}

// A name passes when no live client holds it or when its client still has an open connection the
// new one can join. A client with no connection left but work unfinished, such as a receiving
// worker, is given up to 3 seconds to end.
int server_admit_name(WsServer* s, const char* name) {
  constexpr auto kWait = std::chrono::seconds(3);
  constexpr auto kPoll = std::chrono::milliseconds(5);
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  for (;;) {
    {
      std::lock_guard<std::mutex> g(s->lock);
      WsClient* c = findByName(s->acceptedHead, name);
      if (!c) c = findByName(s->pendingHead, name);
      if (!c || anyConnected(c)) return 0;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      KESTO_LOG(kLogError, "handshake for %s refused: the client holding it did not end\n", name);
      return KESTO_ERR_ALREADY;
    }
    // The sleep is outside the lock, so the client waited for can be closed and unlinked
    // meanwhile.
    std::this_thread::sleep_for(kPoll);
  }
}

// The client is only unlinked, not freed. One that is in neither list also gives 0, so calling
// this twice does no harm.
int server_del_client(WsServer* s, WsClient* c) {
  if (!s || !c) return KESTO_ERR_INVALID;
  std::lock_guard<std::mutex> g(s->lock);
  if (!unlink(&s->acceptedHead, &s->acceptedTail, c)) {
    (void)unlink(&s->pendingHead, &s->pendingTail, c);
  }
  return 0;
}

int server_close(WsServer* s) {
  void* p = s;
  {
    // An accepted client belongs to its caller until kesto_close of it.
    std::lock_guard<std::mutex> g(s->lock);
    if (s->acceptedHead) {
      KESTO_LOG(kLogError, "server(%p) still has accepted clients, not closed\n", p);
      return KESTO_ERR_ALREADY;
    }
  }
  KESTO_LOG(kLogInfo, "server(%p) close\n", p);
  // The flag is set before the clients are closed, so that the service thread, still running, also
  // serves those nobody accepted.
  s->closing.store(true);
  closeAllClients(s);
  KESTO_LOG(kLogInfo, "server(%p) all clients close\n", p);
  // The stop flag is set before the wake, so the service loop finds it when its call returns.
  s->stop.store(1);
  ServiceTickWake(s->tick);
  { std::lock_guard<std::mutex> g(s->lock); }
  // The lock was taken and released just before this. A thread in server_accept has therefore
  // either seen the stop flag or is already waiting, and cannot miss the wake-up.
  s->cond.notify_all();
  if (s->threadStarted) {
    s->thread.join();
    s->threadStarted = false;
  }
  KESTO_LOG(kLogInfo, "server(%p) lws serve thread joined\n", p);
  // Connections that handshaked while the clients closed were ended with the
  // context; their clients go now.
  closeAllClients(s);
  // The tick goes only after the join, because the service thread uses it on its way out.
  ServiceTickFree(s->tick);
  KESTO_LOG(kLogInfo, "server(%p) close and freed\n", p);
  delete s;
  return 0;
}

}  // namespace kesto::ws
