// Options and settings shared by WebSocket server and client handles.
#include <cstdio>
#include <cstring>

#include "kesto/ws_client.h"

namespace kesto::ws {
namespace {

constexpr unsigned kLastOption = 10;

// These are the three values BlockSizeOfMtu can return; a size added there has to be added here
// too.
bool validBlockSize(int32_t v) { return v == 980 || v == 992 || v == 1316; }

// Copying instead of casting the pointer works for a caller's buffer of any alignment.
int32_t readInt(const void* value) {
  int32_t v;
  std::memcpy(&v, value, sizeof v);
  return v;
}

void writeInt(void* value, int32_t v) { std::memcpy(value, &v, sizeof v); }

}  // namespace

// The type tag is checked before the downcast, so a null handle or one of the other kind gives
// null. Callers use that result to tell servers from clients.
WsServer* handle_to_server(HandleSettings* h) {
  return h && h->objectType == kObjectServer ? static_cast<WsServer*>(h) : nullptr;
}

WsClient* handle_to_client(HandleSettings* h) {
  return h && h->objectType == kObjectClient ? static_cast<WsClient*>(h) : nullptr;
}

void handle_set_addr(HandleSettings* h, const char* addr, uint16_t port) {
  std::lock_guard<std::mutex> g(h->settingsLock);
  // A longer address is cut to fit and still terminated, and null is stored as an empty string.
  // Address and port change under one lock, so a reader holding it sees a matching pair.
  std::snprintf(h->addr, sizeof h->addr, "%s", addr ? addr : "");
  h->port = port;
}

// Any MTU not listed, 0 included, falls through to 1316.
uint32_t BlockSizeOfMtu(uint32_t mtu) { return mtu == 1052 ? 980 : mtu == 1024 ? 992 : 1316; }

// Setting the MTU replaces a block size set earlier through its own option, so a caller that wants
// both must set the MTU first.
void handle_set_mtu_size(HandleSettings* h, uint32_t mtu) {
  h->mtu.store(mtu);
  h->blockSize.store(BlockSizeOfMtu(mtu));
}

int handle_set_opt(HandleSettings* h, unsigned option, void* value, unsigned length) {
  // This comes before the argument checks, so these two options give the same answer even with a
  // null value.
  if (option == KESTO_OPT_DECLARED_SIZE || option == KESTO_OPT_PEER_ADDR) return KESTO_ERR_NO_OPERATION;  // read only
  if (!h || !value || length == 0 || option > kLastOption) return KESTO_ERR_INVALID;
  switch (option) {
    case KESTO_OPT_MAX_BITRATE: {
      if (length != 4) return KESTO_ERR_INVALID;
      int32_t v = readInt(value);
      if (v < 0) v = 0;
      // A client's limit must reach a transfer that may be running, so it goes through
      // client_set_bitrate. A server only stores the number, and clients made from it later copy
      // it.
      if (WsClient* c = handle_to_client(h)) return client_set_bitrate(c, v);
      h->maxBitrate.store(v);
      return 0;
    }
    case KESTO_OPT_BLOCK_SIZE: {
      if (length != 4) return KESTO_ERR_INVALID;
      int32_t v = readInt(value);
      // Both ends cut blocks by the size their MTU gives; no other size can
      // match the peer's.
      if (!validBlockSize(v)) return KESTO_ERR_INVALID;
      // The MTU is left as it was; only the MTU option changes both.
      h->blockSize.store(static_cast<uint32_t>(v));
      return 0;
    }
    case KESTO_OPT_ENCRYPTION: {
      if (length != 4) return KESTO_ERR_INVALID;
      int32_t v = readInt(value);
      if (v < 0 || v > 5) return KESTO_ERR_NO_OPERATION;
      h->encryptionType.store(static_cast<uint32_t>(v));
      return 0;
    }
    case KESTO_OPT_MTU:
      if (length != 4) return KESTO_ERR_INVALID;
      handle_set_mtu_size(h, static_cast<uint32_t>(readInt(value)));
      return 0;
    case KESTO_OPT_AUTH_DATA: {
      if (length != sizeof(KestoAuthData)) return KESTO_ERR_INVALID;
      KestoAuthData auth;
      std::memcpy(&auth, value, sizeof auth);
      // The length is checked on a local copy before the lock is taken, so a refused record leaves
      // the earlier auth data in place.
      if (auth.len < 0 || auth.len > static_cast<int>(sizeof auth.data)) return KESTO_ERR_INVALID;
      std::lock_guard<std::mutex> g(h->settingsLock);
      h->auth = auth;
      return 0;
    }
    case KESTO_OPT_AUTHORIZE: {
      if (length != sizeof(void*)) return KESTO_ERR_INVALID;
      std::lock_guard<std::mutex> g(h->settingsLock);
      // The value is the function pointer itself, not the address of a variable holding it. As a
      // null value is refused above, this option cannot clear the callback.
      h->authorize = reinterpret_cast<KestoAuthorizeFn>(value);
      return 0;
    }
    default:  // 1, 2, 3, 4 (statistics are read only), 10
      return KESTO_ERR_NO_OPERATION;
  }
}

int handle_get_opt(HandleSettings* h, unsigned option, void* value, unsigned length) {
  if (!h || !value || length == 0) return KESTO_ERR_INVALID;
  if (option == KESTO_OPT_DECLARED_SIZE) {
    if (length != sizeof(int64_t)) return KESTO_ERR_INVALID;
    WsServer* s = handle_to_server(h);
    int64_t size = s ? s->declaredSize.load() : -1;
    // A client handle takes the same path as a server with no declared size, because both give -1.
    if (size < 0) return KESTO_ERR_NOT_SUPPORTED;
    std::memcpy(value, &size, sizeof size);
    return 0;
  }
  if (option == KESTO_OPT_PEER_ADDR) {
    // Unlike the other options this one takes any length from the minimum up, and the text is
    // terminated within it.
    if (length < KESTO_PEER_ADDR_LEN) return KESTO_ERR_INVALID;
    WsServer* s = handle_to_server(h);
    if (!s || s->authPeer[0] == 0) return KESTO_ERR_NOT_SUPPORTED;
    std::snprintf(static_cast<char*>(value), length, "%s", s->authPeer);
    return 0;
  }
  if (option > kLastOption) return KESTO_ERR_INVALID;
  int32_t v;
  switch (option) {
    case KESTO_OPT_STATISTICS: {
      WsClient* c = handle_to_client(h);
      if (!c) return KESTO_ERR_NO_OPERATION;
      if (length != sizeof(SessionStatistics)) return KESTO_ERR_INVALID;
      return client_get_stat(c, static_cast<SessionStatistics*>(value));
    }
    case KESTO_OPT_MAX_BITRATE: v = h->maxBitrate.load(); break;
    case KESTO_OPT_BLOCK_SIZE: v = static_cast<int32_t>(h->blockSize.load()); break;
    case KESTO_OPT_ENCRYPTION: v = static_cast<int32_t>(h->encryptionType.load()); break;
    case KESTO_OPT_MTU: v = static_cast<int32_t>(h->mtu.load()); break;
    default: return KESTO_ERR_NO_OPERATION;
  }
  // The length is checked after the option is known, so reading the auth option with its proper
  // 132 bytes gives -477 rather than -500.
  if (length != 4) return KESTO_ERR_INVALID;
  writeInt(value, v);
  return 0;
}

}  // namespace kesto::ws
