// Operations table of the WebSocket back end (slot 1): the library's public
// calls reach the server or per-file client behind a handle through these.
#include <libwebsockets.h>

#include <cstring>

#include "kesto/backend.h"
#include "kesto/log.h"
#include "kesto/ws_client.h"
#include "kesto/ws_server.h"
#include "kesto/ws_session.h"

namespace kesto::ws {
namespace {

// Adapts the library's generic calls to WebSocket servers and clients. An opaque handle is taken
// as HandleSettings and mapped to its server or client; a null result means it is the other kind,
// and most calls then refuse with an error. A server goes through bind, listen and accept, while a
// client opened here goes straight to a put or get, which blocks until the transfer ends.
// ws_backend_init makes the table known to the library.
HandleSettings* settingsOf(void* object) { return static_cast<HandleSettings*>(object); }
WsServer* serverOfObject(void* object) { return handle_to_server(settingsOf(object)); }
WsClient* clientOfObject(void* object) { return handle_to_client(settingsOf(object)); }

// A client made with a null server counts as active, which transfer requires. An unknown role
// gives null, the same as a failed creation.
void* _kesto_open(unsigned role) {
  if (role == KESTO_ROLE_CLIENT) {
    WsClient* c = client_new(nullptr);
    return c ? client_handle(c) : nullptr;
  }
  if (role == KESTO_ROLE_SERVER) {
    WsServer* s = server_new();
    return s ? server_handle(s) : nullptr;
  }
  return nullptr;
}

int _kesto_close(void* object) {
  if (WsServer* s = serverOfObject(object)) return server_close(s);
  if (WsClient* c = clientOfObject(object)) {
    (void)client_close(c);
    client_free(c);
    return 0;
  }
  return KESTO_ERR_INVALID;
}

int _kesto_setCallbacks(void* object, const IOUtilOps* ops) {
  if (!ops) return KESTO_ERR_INVALID;
  HandleSettings* h = settingsOf(object);
  // The table is copied under the lock, so the caller's struct need not outlive the call.
  // client_new copies a server's table in turn, so a client keeps the one set when it was created.
  std::lock_guard<std::mutex> g(h->settingsLock);
  h->ioOps = *ops;
  return 0;
}

// Only a server takes an address here; an active client gets its own with each transfer.
int _kesto_bind(void* object, const char* ip, uint16_t port) {
  WsServer* s = serverOfObject(object);
  if (!s) return KESTO_ERR_NO_OPERATION;
  handle_set_addr(s, ip, port);
  return 0;
}

// The second argument is ignored.
int _kesto_listen(void* object, int) {
  WsServer* s = serverOfObject(object);
  return s ? server_start(s) : KESTO_ERR_NO_OPERATION;
}

void* _kesto_accept(void* object, int timeoutUs) {
  WsServer* s = serverOfObject(object);
  WsClient* c = s ? server_accept(s, timeoutUs) : nullptr;
  return c ? client_handle(c) : nullptr;
}

// Shared path of put (method 1) and get (method 0). Passive clients are refused because their name
// and method come from the peer's handshake.
int transfer(void* object, const char* ip, uint16_t port, const char* name, int64_t offset, int64_t size, int method) {
  WsClient* c = clientOfObject(object);
  if (!c || client_is_passive(c)) return KESTO_ERR_NO_OPERATION;
  handle_set_addr(c, ip, port);
  return client_start(c, name, method, offset, size);
}

int _kesto_putFile(void* object, const char* ip, uint16_t port, const char* name, int64_t offset, int64_t size) {
  return transfer(object, ip, port, name, offset, size, 1);
}

int _kesto_getFile(void* object, const char* ip, uint16_t port, const char* name, int64_t offset, int64_t size) {
  return transfer(object, ip, port, name, offset, size, 0);
}

int _kesto_setOpt(void* object, unsigned id, void* value, unsigned length) {
  return handle_set_opt(settingsOf(object), id, value, length);
}

int _kesto_getOpt(void* object, unsigned id, void* value, unsigned length) {
  return handle_get_opt(settingsOf(object), id, value, length);
}

int _kesto_stopFile(void* object) {
  WsClient* c = clientOfObject(object);
  return c ? client_stop(c) : KESTO_ERR_NO_OPERATION;
}

int _kesto_getName(void* object, char* buffer, unsigned length) {
  if (!buffer || length == 0) return KESTO_ERR_INVALID;
  // Zeroing first terminates the copied name, and leaves an empty string when the name does not
  // fit. A name of 8 characters needs a length of at least 9.
  std::memset(buffer, 0, length);
  size_t n;
  if (WsServer* s = serverOfObject(object)) {
    n = strnlen(s->nameBuf, sizeof s->nameBuf);
    if (n >= length) return KESTO_ERR_INVALID;
    std::memcpy(buffer, s->nameBuf, n);
    return 0;
  }
  WsClient* c = clientOfObject(object);
  if (!c) return KESTO_ERR_INVALID;
  // client_start and client_add_session write the name under this lock.
  std::lock_guard<std::mutex> g(c->sessionLock);
  n = strnlen(c->name, sizeof c->name);
  if (n >= length) return KESTO_ERR_INVALID;
  std::memcpy(buffer, c->name, n);
  return 0;
}

int _kesto_getLastError(void* object) {
  WsClient* c = clientOfObject(object);
  if (!c) return KESTO_ERR_NO_OPERATION;
  std::lock_guard<std::mutex> g(c->sessionLock);
  // Reports the first session only, and 0 before one has joined.
  return c->sessionHead ? c->sessionHead->lastError.load() : 0;
}

int _kesto_wait(void* object) {
  WsClient* c = clientOfObject(object);
  return c ? client_wait(c) : KESTO_ERR_NO_OPERATION;
}

// The initializers are positional, so their order must match the fields of KestoBackendOps. A null
// entry is an operation this table does not provide.
constexpr KestoBackendOps ws_impl = {
    _kesto_open,     _kesto_close,   _kesto_setCallbacks, nullptr,        nullptr,       _kesto_bind,
    _kesto_listen,   _kesto_accept,  _kesto_putFile,      _kesto_getFile, _kesto_setOpt, _kesto_getOpt,
    _kesto_stopFile, _kesto_getName, _kesto_getLastError, _kesto_wait,    nullptr,
};

}  // namespace
}  // namespace kesto::ws

namespace {

// libwebsockets formats every enabled line into one static buffer, so lines
// from two threads at once (each server and client has its own service
// thread) overwrite each other. Only its errors and warnings are enabled
// (not its notices, written whenever a context is made), and they go to the
// library log.
void lwsLine(int level, const char* line) {
  KESTO_LOG(level == LLL_ERR ? kesto::kLogError : kesto::kLogWarning, "[lws] %s", line);
}

}  // namespace

void ws_backend_init() {
  // The log mask is global to libwebsockets, so it is set before the table can be used to create a
  // context.
  lws_set_log_level(LLL_ERR | LLL_WARN, lwsLine);
  (void)kesto_backend_register(KESTO_BACKEND_WS, &kesto::ws::ws_impl);
}
