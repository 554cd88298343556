// The UDP back end's table of seventeen operations (slot 0): open, close,
// callbacks, interfaces, bind, listen, accept, putFile, getFile, options,
// statistics, stop, name, last error, wait and notifier.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>

#include "kesto/backend.h"
#include "kesto/checkpoint.h"
#include "kesto/log.h"
#include "kesto/socket.h"
#include "kesto/source_addr.h"
#include "kesto/v2_session.h"

namespace kesto::v2 {
namespace {

Session* S(void* o) { return static_cast<Session*>(o); }

void* v2Open(unsigned role) {
  KESTO_LOG(kLogInfo, "KESTO Version %d.%d.%d\n", KESTO_VERSION_MAJOR, KESTO_VERSION_MINOR, KESTO_VERSION_PATCH);
  // A role other than KESTO_ROLE_SERVER opens a client.
  return CreateSession(role == KESTO_ROLE_SERVER ? kRoleServer : kRoleClient);
}

int v2Close(void* o) { return CloseSession(S(o)); }

int v2SetCallbacks(void* o, const IOUtilOps* ops) {
  if (!ops) return KESTO_ERR_INVALID;
  // The table is copied, and a listener's copy is copied again into each session its handshakes
  // create, so a later change reaches new sessions but not existing ones.
  S(o)->ioOps = *ops;
  return 0;
}

int v2AddInterface(void* o, const char* dev) { return AddInterface(S(o), dev, false, 0); }
int v2AddInterface2(void* o, const char* dev, uint16_t port) { return AddInterface(S(o), dev, true, port); }

int v2Bind(void* o, const char* ip, uint16_t port) {
  Session* s = S(o);
  if (!ip) return KESTO_ERR_INVALID;
  if (s->role == kRoleClient) return ClientBind(s, ip, port);
  if (s->sock >= 0) return KESTO_ERR_BIND;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, ip, &a.sin_addr) != 1) return KESTO_ERR_BIND;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return KESTO_ERR_BIND;
  SetReceiveBuffer(fd, s->rcvBufSize);
  // Each datagram's destination, so that a wildcard listener answers from
  // the address its client reached.
  if (EnableDestinationInfo(fd) != 0) {
    KESTO_LOG(kLogWarning, "IP_PKTINFO on %s:%u: %s\n", ip, port, strerror(errno));
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // Logged before close(), which may change errno.
    KESTO_LOG(kLogError, "bind %s:%u failed: %s\n", ip, port, strerror(errno));
    close(fd);
    return KESTO_ERR_BIND;
  }
  // Stored once bind has succeeded, so a failed attempt leaves the session unbound and free to try
  // another address.
  s->sock = fd;
  return 0;
}

int v2Listen(void* o, int maxSessions) {
  Session* s = S(o);
  if (s->state.load() == kStateListening) return KESTO_ERR_ALREADY;
  if (s->role != kRoleServer || s->sock < 0) return KESTO_ERR_INVALID;
  // Set before the listener starts: its handshake thread compares the session count with this
  // limit from the first request on.
  s->maxSessions = maxSessions;
  return StartListener(s);
}

void* v2Accept(void* o, int timeoutUs) { return AcceptSession(S(o), timeoutUs); }

// A transfer name the session can carry.
bool validName(const char* name) { return name && *name && strlen(name) <= kMaxName; }

void endClient(Session* s, int r) {
  SessionFail(s, r);
  (void)SessionEndWithEvent(s, kEventFailure);
}

int v2PutFile(void* o, const char* ip, uint16_t port, const char* name, int64_t, int64_t size) {
  Session* s = S(o);
  if (s->role != kRoleClient || !ip || !validName(name)) return KESTO_ERR_INVALID;
  // A bitmap means this session already has a transfer set up; another needs a new session.
  if (s->bitmapList) return KESTO_ERR_ALREADY;
  const IOUtilOps& io = s->ioOps;
  // With no size given, storage supplies it: the open, closed again at once, shows that the file
  // can be read, and Stat then fills in `size`. A positive size from the caller is taken as it is.
  if (size <= 0) {
    void* h = io.Open ? io.Open(name, KESTO_IO_MODE_READ, io.pPrivData) : nullptr;
    if (!h) return KESTO_ERR_NOT_SUPPORTED;
    io.Close(h, io.pPrivData);
    if (!io.Stat || io.Stat(name, 0, &size, io.pPrivData) < 0) return KESTO_ERR_NOT_SUPPORTED;
  }
  int bs = ld(s->blockSize);
  // Also reached when Stat reported an empty file, so a transfer of zero bytes is refused before
  // connecting.
  if (size <= 0 || bs <= 0) {
    KESTO_LOG(kLogError, "Invalid file size %lld or block size %d\n", static_cast<long long>(size), bs);
    return KESTO_ERR_INVALID;
  }
  int r = kesto_connect2(s, 1, ip, port, name, size, bs);
  if (r != 0) {
    endClient(s, r);
    return r;
  }
  return kesto_sendfile(s);
}

int v2GetFile(void* o, const char* ip, uint16_t port, const char* name, int64_t, int64_t) {
  Session* s = S(o);
  if (s->role != kRoleClient || !ip || !validName(name)) return KESTO_ERR_INVALID;
  if (s->bitmapList || s->ioBuffer) return KESTO_ERR_ALREADY;
  int r = ConnectDownload(s, ip, port, name);
  if (r != 0) {
    endClient(s, r);
    return r;
  }
  return kesto_recvfile(s);
}

int intValue(const void* v, int* out) {
  if (!v) return KESTO_ERR_INVALID;
  // memcpy lets the caller's value lie at any alignment.
  std::memcpy(out, v, sizeof *out);
  return 0;
}

int v2SetOpt(void* o, unsigned id, void* value, unsigned) {
  Session* s = S(o);
  if (id == KESTO_OPT_AUTHORIZE) {
    // `value` is the function pointer itself, not the address of one. Null removes the callback,
    // and kestoProcHandshake then skips the authorisation step.
    s->authorize = reinterpret_cast<KestoAuthorizeFn>(value);
    return 0;
  }
  if (id == 10) return 0;
  if (id == KESTO_OPT_AUTH_DATA) {
    if (!value) return KESTO_ERR_INVALID;
    const KestoAuthData* a = static_cast<const KestoAuthData*>(value);
    if (a->len < 1 || a->len > kMaxAuth) return KESTO_ERR_INVALID;
    s->authLen = a->len;
    std::memcpy(s->authData, a->data, a->len);
    return 0;
  }
  int v = 0;
  // This first switch settles which ids exist and reads their integer before anything is stored.
  // An unknown id therefore gives KESTO_ERR_NOT_SUPPORTED even when its value is null.
  switch (id) {
    case KESTO_OPT_MAX_BITRATE:
    case KESTO_OPT_INITIAL_BITRATE:
    case KESTO_OPT_BLOCK_SIZE:
    case KESTO_OPT_ENCRYPTION:
    case KESTO_OPT_MTU:
    case KESTO_OPT_BLOCKS_PER_BUCKET:
      if (intValue(value, &v) != 0) return KESTO_ERR_INVALID;
      break;
    default: return KESTO_ERR_NOT_SUPPORTED;
  }
  switch (id) {
    case KESTO_OPT_MAX_BITRATE:
      // Bits become bytes: 8000000 is stored as 1000000, while 7 divides to 0 and is refused.
      if (v / 8 <= 0) return KESTO_ERR_INVALID;
      st(s->maxRate, v / 8);
      // The maximum resets the initial rate too, so a caller wanting a lower start must set
      // KESTO_OPT_INITIAL_BITRATE after this option.
      st(s->initialRate, v / 8);
      KESTO_LOG(kLogDebug, "Set max bitrate %d \n", v / 8);
      return 0;
    case KESTO_OPT_INITIAL_BITRATE:
      if (v / 8 <= 0) return KESTO_ERR_INVALID;
      st(s->initialRate, v / 8);
      return 0;
    case KESTO_OPT_BLOCK_SIZE:
      if (v < kMinBlockSize || v > s->payloadSize) return KESTO_ERR_INVALID;
      st(s->blockSize, v);
      return 0;
    case KESTO_OPT_ENCRYPTION:
      if (v < 0 || v > 5) return KESTO_ERR_NO_OPERATION;
      s->encryptionType = v;
      return 0;
    case KESTO_OPT_MTU: st(s->blockSize, v == 1052 ? 980 : v == 1024 ? 992 : 1316); return 0;
    default:  // blocks per bucket: 0 unbuffered; one block cannot be gathered
      if (v < 0 || v == 1) return KESTO_ERR_INVALID;
      // prepareReceive multiplies this by the block size to get the I/O buffer: 64 blocks of 1316
      // bytes make 84224. A product above INT_MAX passes here but fails the upload's handshake
      // there.
      s->blocksPerBucket = v;
      return 0;
  }
}

// The parameter `st` hides the st() setter inside this function.
void fillStatistics(Session* s, SessionStatistics* st) {
  std::memset(st, 0, sizeof *st);
  st->state = s->state.load();
  uint64_t bitrate = 0;
  if (s->role == kRoleServer) {
    // A server's path sits at the channel number its request named, so used entries need not be
    // contiguous and the whole array is scanned. The acquire load pairs with the release store
    // that ends registration in kestoProcHandshake.
    for (PathStat& p : s->paths) {
      if (p.pathState.load(std::memory_order_acquire) != kPathFree) bitrate += ld(p.bitrate);
    }
  } else {
    int n = ld(s->channelCount);
    for (int i = 0; i < n; ++i) bitrate += ld(s->paths[i].bitrate);
  }
  // Summed in 64 bits and capped: a total of 3000000000 is reported as 2147483647.
  st->bitrate = bitrate > INT_MAX ? INT_MAX : static_cast<int>(bitrate);
  int64_t size = ld(s->fileSize);
  if (s->completed.load()) {
    st->totalBytes = size;
  } else {
    // The handshake code publishes `bitmapList` under this lock while the session may already be
    // visible to callers.
    std::lock_guard<std::mutex> g(s->optLock);
    if (s->bitmapList) {
      int64_t held = BitmapListGetCount(s->bitmapList) * ld(s->blockSize);
      // The last block may be short, so counting whole blocks can overshoot: a 3000-byte file in
      // 1316-byte blocks has 3 blocks, or 3948 bytes, reported as 3000.
      st->totalBytes = held < size ? held : size;
    }
  }
  st->totalTraffic = ld(s->totalTraffic);
  st->totalPayload = ld(s->totalPayload);
}

int v2GetOpt(void* o, unsigned id, void* value, unsigned length) {
  Session* s = S(o);
  if (!value) return KESTO_ERR_INVALID;
  if (id == KESTO_OPT_BLOCK_SIZE) {
    int v = ld(s->blockSize);
    std::memcpy(value, &v, sizeof v);
    return 0;
  }
  if (id == KESTO_OPT_STATISTICS) {
    fillStatistics(s, static_cast<SessionStatistics*>(value));
    return 0;
  }
  if (id == KESTO_OPT_DECLARED_SIZE) {
    if (length != sizeof(int64_t)) return KESTO_ERR_INVALID;
    int64_t v = s->declaredSize.load();
    // kestoProcHandshake stores -1 for a download, which declares no size. It does so before
    // calling the authorize callback, which can thus query this option through its temporary
    // handle.
    if (v < 0) return KESTO_ERR_NOT_SUPPORTED;
    std::memcpy(value, &v, sizeof v);
    return 0;
  }
  if (id == KESTO_OPT_PEER_ADDR) {
    if (length < KESTO_PEER_ADDR_LEN) return KESTO_ERR_INVALID;
    // The address is that of the latest request to reach authorisation; inside the authorize
    // callback, it is the peer being judged.
    if (s->authPeer.sin_family != AF_INET) return KESTO_ERR_NOT_SUPPORTED;
    if (!inet_ntop(AF_INET, &s->authPeer.sin_addr, static_cast<char*>(value), length)) return KESTO_ERR_INVALID;
    return 0;
  }
  return KESTO_ERR_NOT_SUPPORTED;
}

int v2Stop(void* o) {
  Session* s = S(o);
  KESTO_LOG(kLogDebug, "Stop upload/download file\n");
  SessionFail(s, KESTO_ERR_STOPPED);
  // Failing the session first and notifying under `waitLock` means a waiter either sees the new
  // state in its test or is already asleep and gets the wake-up. Nothing is joined here; v2Wait is
  // what waits for the worker.
  std::lock_guard<std::mutex> g(s->waitLock);
  s->waitCond.notify_all();
  return 0;
}

int v2GetName(void* o, char* buffer, unsigned length) {
  if (!buffer || length == 0 || length > INT_MAX) return KESTO_ERR_INVALID;
  strncpy(buffer, S(o)->fileName, length);
  return 0;
}

int v2GetLastError(void* o) { return S(o)->error.load(); }

int v2Wait(void* o) {
  Session* s = S(o);
  std::unique_lock<std::mutex> g(s->waitLock);
  // A running worker always sets the event when it ends, soon after state 4.
  auto ended = [s] {
    return s->endEvent != kEventNone || (s->state.load() == kStateEnded && (!s->workerStarted || s->workerDone.load()));
  };
  while (!ended()) s->waitCond.wait_for(g, std::chrono::milliseconds(100));
  // With no event recorded, the result is derived from `completed` and kept, so that repeated
  // waits return the same answer.
  if (s->endEvent == kEventNone) s->endEvent = s->completed.load() ? kEventSuccess : kEventFailure;
  return s->endEvent;
}

int v2RegistNotifier(void* o, KestoNotifierFn callback, void* user) {
  // Sessions copy both fields from their listener when their handshake arrives, so a listener's
  // notifier has to be registered before its clients connect.
  S(o)->notifier = callback;
  S(o)->notifierData = user;
  return 0;
}

// Entries are matched by position. v2Close, v2Stop, v2GetLastError and v2Wait share one signature,
// so swapping them would still compile and call the wrong operation.
constexpr KestoBackendOps v2_impl = {v2Open,   v2Close,   v2SetCallbacks, v2AddInterface, v2AddInterface2, v2Bind,
                                     v2Listen, v2Accept,  v2PutFile,      v2GetFile,      v2SetOpt,        v2GetOpt,
                                     v2Stop,   v2GetName, v2GetLastError, v2Wait,         v2RegistNotifier};

}  // namespace

// Lets kestoProcHandshake build the temporary handle it passes to the authorize callback.
const KestoBackendOps* V2Ops() { return &v2_impl; }

}  // namespace kesto::v2

void v2_backend_init() { (void)kesto_backend_register(KESTO_BACKEND_UDP, &kesto::v2::v2_impl); }
