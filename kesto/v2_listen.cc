// UDP listener: the thread that reads every datagram of a listener's
// sessions and dispatches it (handshake, DATA, ACK, FIN), the server
// handshake that authorises a peer and prepares storage (one session per
// name at a time), accept, and the receive timer of an upload.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <new>

#include "kesto/checkpoint.h"
#include "kesto/coding.h"
#include "kesto/log.h"
#include "kesto/recv_batch.h"
#include "kesto/source_addr.h"
#include "kesto/v2_handshakes.h"
#include "kesto/v2_session.h"

namespace kesto::v2 {
namespace {

constexpr int kBatch = 32;           // datagrams per recvmmsg
constexpr int kRecvTimerMs = 100;    // a server session's receive timer
constexpr int kQuickTimerMs = 20;    // ... while its estimate ramps (Session::quickPasses)
constexpr int kHandshakeQueue = 64;  // handshake datagrams waiting for the handshake thread
// A session whose peer has sent nothing for this long is taken to be gone
// (its client crashed or resumes from another port): a new handshake for
// its name ends it and takes over. A live client sends DATA or ACKs many
// times a second.
constexpr int64_t kPeerSilentMs = 500;
// How long a takeover waits for the old session to stop and save its
// checkpoint before the new handshake is refused.
constexpr int64_t kTakeoverWaitMs = 3000;
constexpr uint32_t kTakeoverPollUs = 5000;

int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Session* findSession(ListNode* head, uint32_t id) {
  for (ListNode* n = head->next; n != head; n = n->next) {
    Session* s = list_entry(n, Session, parentLink);
    if (s->sessionId == id) return s;
  }
  return nullptr;
}

int sessionsOf(Session* l) {
  int n = 0;
  for (ListNode* x = l->acceptedList.next; x != &l->acceptedList; x = x->next) ++n;
  for (ListNode* x = l->readyList.next; x != &l->readyList; x = x->next) ++n;
  return n;
}

// The session's first registered path, or null.
const PathStat* firstPath(const Session* s) {
  for (const PathStat& p : s->paths) {
    if (p.pathState.load(std::memory_order_acquire) != kPathFree) return &p;
  }
  return nullptr;
}

// True when `from` is the registered address of one of the session's paths.
bool fromPeer(const Session* s, const sockaddr_in& from) {
  for (const PathStat& p : s->paths) {
    if (p.pathState.load(std::memory_order_acquire) != kPathFree && SameAddress(p.peerAddr, from)) {
      return true;
    }
  }
  return false;
}

// One datagram to `to` from local address `from` (the address `to` reached).
void sendTo(int sock, const uint8_t* buf, int n, const sockaddr_in& to, in_addr from) {
  (void)SendToFrom(sock, buf, static_cast<size_t>(n), MSG_DONTWAIT, to, from);
}

// Final ACK (completed) or RST ACK (stopped, failed, no such path) to `to`,
// from `local`.
void answerData(Session* s, bool final, const sockaddr_in& to, in_addr local, uint32_t now) {
  uint8_t buf[kMaxDatagram];
  int n;
  if (final) {
    int len = 0;
    if (generateKestoAck(s, true, buf, &len, 1, now) != 1) return;
    n = len;
  } else {
    n = generateRstAck(s, buf, now);
  }
  sendTo(s->sock, buf, n, to, local);
  s->ackSeq.fetch_add(1, std::memory_order_relaxed);
}

// A receiving session's first advice goes out once it is accepted (its
// DATA counts from then on) and its handshake reply has gone (a client
// still waiting for the reply takes nothing else), whichever comes last.
constexpr int kGateAccepted = 1;
constexpr int kGateReplied = 2;

void openStartGate(Session* s, int part) {
  const int was = s->startGate.fetch_or(part);
  if ((was | part) == (kGateAccepted | kGateReplied) && was != (kGateAccepted | kGateReplied) && s->direction == 1) {
    AdviseNow(s);
  }
}

void sendFinToPaths(Session* s) {
  uint8_t fin[kHeaderBytes];
  EncodeFin(s->sessionId, fin);
  for (PathStat& p : s->paths) {
    if (p.pathState.load(std::memory_order_acquire) != kPathFree) {
      sendTo(s->sock, fin, kHeaderBytes, p.peerAddr, p.localAddr);
    }
  }
}

// DATA of an accepted session. Under the listener's listLock.
void onData(Session* l, uint8_t* d, int len, const sockaddr_in& from, in_addr local, const timeval& arrived) {
  Packet pk;
  if (DecodeHeader(d, len, &pk.header) < 0) return;
  Session* s = findSession(&l->acceptedList, pk.header.sessionId);
  if (!s) {
    // Not accepted yet: dropped, but its peer is still there.
    Session* waiting = findSession(&l->readyList, pk.header.sessionId);
    if (waiting && fromPeer(waiting, from)) waiting->heardMs.store(steadyMs());
    KESTO_LOG(kLogInfo, "Invalid sessid 0x%x \n", pk.header.sessionId);
    return;
  }
  if (s->direction != 1) return;  // this session sends; DATA is not for it
  if (fromPeer(s, from)) s->heardMs.store(steadyMs());
  uint32_t now = TimeJiffiesAt(arrived, &s->clockBase);
  PathStat& path = s->paths[pk.header.channel];
  if (path.pathState.load(std::memory_order_acquire) != kPathActive || !SameAddress(path.peerAddr, from)) {
    // Only a registered channel of this session's peer is told to reset.
    if (!fromPeer(s, from)) return;
    KESTO_LOG(kLogInfo, "RST: 0x%x , 0x%x , state : %d:%d\n", pk.header.sessionId, s->sessionId, pk.header.channel,
              path.pathState.load());
    answerData(s, false, from, local, now);
    return;
  }
  int st0 = kStateIdle;
  if (s->state.compare_exchange_strong(st0, kStateTransferring)) {
    AdviseNow(s);  // the sender has started (at the initial rate): its share goes out now
  } else {
    st0 = kStateNew;
    s->state.compare_exchange_strong(st0, kStateTransferring);
  }
  if (s->completed.load()) {
    answerData(s, true, from, local, now);
  } else if (s->state.load() == kStateEnded) {
    answerData(s, false, from, local, now);
  } else {
    pk.payload = d + kHeaderBytes;
    pk.length = len - kHeaderBytes;
    pk.arrival = now;
    (void)kesto_processPacket(s, &pk, d + kHeaderBytes);
  }
}

// ACK of an accepted session that sends. Under listLock.
void onAck(Session* l, const uint8_t* d, int len, const sockaddr_in& from, const timeval& arrived) {
  if (len < kHeaderBytes) return;
  Session* s = findSession(&l->acceptedList, GetU32BE(d + 16));
  if (!s || s->direction != 0 || !fromPeer(s, from)) return;
  s->heardMs.store(steadyMs());
  int r = processKestoAck(s, d, len, TimeJiffiesAt(arrived, &s->clockBase));
  if (r == KESTO_ERR_SEND) SessionFail(s, KESTO_ERR_SEND);
  if (s->completed.load()) sendFinToPaths(s);
}

// FIN. Under listLock.
void onFin(Session* l, const uint8_t* d, int len, const sockaddr_in& from) {
  uint32_t id = 0;
  if (DecodeFin(d, len, &id) != 0) return;
  KESTO_LOG(kLogDebug, "===CONNECTION CLOSED\n");
  Session* s = findSession(&l->acceptedList, id);
  if (!s) s = findSession(&l->readyList, id);  // not accepted yet: it ends all the same
  if (!s || !fromPeer(s, from)) {
    KESTO_LOG(kLogDebug, "FIN of an unknown session 0x%x\n", id);
    return;
  }
  KESTO_LOG(kLogDebug, "Close session 0x%x : parent: 0x%x\n", s->sessionId, id);
  SessionFail(s, KESTO_ERR_STOPPED);
}

int replyOf(Session* s, const uint8_t* req, uint8_t* out, int code) {
  std::memcpy(out, req, kHeaderBytes);
  return kHeaderBytes + GenerateHandshake(HandshakeFieldsOf(s), out + kHeaderBytes, kReplyRoom, code);
}

// The request sent back with only its reply code changed.
void refuse(Session* l, const uint8_t* d, int len, const sockaddr_in& from, in_addr local, int code) {
  uint8_t out[kMaxDatagram];
  int n = len < kMaxDatagram ? len : kMaxDatagram;
  std::memcpy(out, d, n);
  if (n > kReplyCodeOffset) out[kReplyCodeOffset] = static_cast<uint8_t>(code);
  sendTo(l->sock, out, n, from, local);
}

void onHandshake(Session* l, const uint8_t* d, int len, const sockaddr_in& from, in_addr local) {
  if (len < kHeaderBytes) return;
  uint32_t id = GetU32BE(d + 16);
  uint8_t reply[kMaxDatagram];
  {
    std::lock_guard<std::mutex> g(l->listLock);
    Session* s = findSession(&l->acceptedList, id);
    if (!s) s = findSession(&l->readyList, id);
    if (s) {
      // A refusal says nothing about the live session.
      int r = kestoProcHandshake(s, d, len, from, local);
      if (r != 0) {
        refuse(l, d, len, from, local, LocalErrToRemote(r));
      } else {
        sendTo(l->sock, reply, replyOf(s, d, reply, 0), from, local);
      }
      return;
    }
    if (sessionsOf(l) >= l->maxSessions) {
      refuse(l, d, len, from, local, LocalErrToRemote(KESTO_ERR_ALREADY));
      return;
    }
  }
  Session* s = CreateSession(kRoleServer);
  if (!s) {
    refuse(l, d, len, from, local, LocalErrToRemote(KESTO_ERR_NO_MEMORY));
    return;
  }
  if (l->originalRateControl && !UseOriginalRateControl(s)) {
    (void)CloseSession(s);
    refuse(l, d, len, from, local, LocalErrToRemote(KESTO_ERR_NO_MEMORY));
    return;
  }
  s->sessionId = id;
  s->sock = l->sock;
  s->parent = l;
  s->state.store(kStateNew);
  s->ioOps = l->ioOps;
  s->encryptionType = l->encryptionType;
  st(s->blockSize, ld(l->blockSize));
  st(s->maxRate, ld(l->maxRate));
  s->notifier = l->notifier;
  s->notifierData = l->notifierData;
  s->authorize = l->authorize;
  s->blocksPerBucket = l->blocksPerBucket;
  int r = kestoProcHandshake(s, d, len, from, local);
  if (r == 0) {
    std::lock_guard<std::mutex> g(l->listLock);
    list_add_tail(&s->parentLink, &l->readyList);
    os_sem_post(&l->readySem);
    KESTO_LOG(kLogDebug, "Add sess 0x%p [0x%x] to backlog list\n", static_cast<void*>(s), id);
  }
  sendTo(l->sock, reply, replyOf(s, d, reply, LocalErrToRemote(r)), from, local);
  if (r != 0) {
    CloseSession(s);
    return;
  }
  openStartGate(s, kGateReplied);
}

void* listenRoutine(void* arg) {
  Session* l = static_cast<Session*>(arg);
  // The kernel may hand over a run of one peer's equal datagrams as one
  // message (UDP receive offload): one copy and one wake-up for up to 64
  // datagrams, and a fuller use of the socket's receive buffer, whose
  // overflow is what a fast sender on this host would otherwise lose.
  RecvBatch batch(kBatch, l->payloadSize + kHeaderBytes, true);
  if (!batch.Ok()) {
    l->error.store(KESTO_ERR_NO_MEMORY);
    return nullptr;
  }
  (void)batch.EnableCoalescing(l->sock);
  while (l->state.load() != kStateEnded) {
    pollfd pfd{l->sock, POLLIN, 0};
    int pr = poll(&pfd, 1, 100);
    if (pr < 0) {
      if (errno == EINTR) continue;
      l->error.store(KESTO_ERR_SOCKET);
      KESTO_LOG(kLogError, "Listen fd select err: %s\n", strerror(errno));
      break;
    }
    if (pr == 0) continue;
    int n = batch.Receive(l->sock);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      l->error.store(KESTO_ERR_SOCKET);
      KESTO_LOG(kLogError, "Listen fd recv err: %s\n", strerror(errno));
      break;
    }
    timeval arrived;  // one clock read per batch
    TimeNow(&arrived);
    std::unique_lock<std::mutex> lk(l->listLock, std::defer_lock);
    for (int i = 0; i < n; ++i) {
      uint8_t* d = batch.Data(i);
      int len = batch.Length(i);
      if (len <= 0) continue;
      const sockaddr_in& from = batch.From(i);
      const in_addr local = batch.To(i);
      if (!IsVersion2(d[0])) {
        KESTO_LOG(kLogInfo, "Invalid packet \n");
        continue;
      }
      int type = len > 1 ? (d[1] & 0x0F) : -1;
      if (type == kTypeHandshake) {
        // Answered by the handshake thread; a request that finds its queue
        // full is asked again by its client.
        if (!QueueHandshake(l->handshakes, d, len, from, local)) {
          char peer[INET_ADDRSTRLEN] = "?";
          (void)inet_ntop(AF_INET, &from.sin_addr, peer, sizeof peer);
          KESTO_LOG(kLogWarning, "Handshake from %s dropped: %d wait to be answered\n", peer, kHandshakeQueue);
        }
        continue;
      }
      if (type != kTypeData && type != kTypeAck && type != kTypeFin) continue;
      if (!lk.owns_lock()) lk.lock();
      if (type == kTypeData) {
        onData(l, d, len, from, local, arrived);
      } else if (type == kTypeAck) {
        onAck(l, d, len, from, arrived);
      } else {
        onFin(l, d, len, from);
      }
    }
  }
  return nullptr;
}

int startWorker(Session* s, void* (*body)(void*)) {
  if (pthread_create(&s->workerThread, nullptr, body, s) != 0) return KESTO_ERR_NO_MEMORY;
  s->workerStarted = true;
  return 0;
}

// Upload: storage, I/O buffer, checkpoint or new bitmap, receive timer.
int prepareReceive(Session* s) {
  const IOUtilOps& io = s->ioOps;
  int64_t size = ld(s->fileSize);
  int bs = ld(s->blockSize);
  if (io.Create && io.Create(s->fileName, size, 0, io.pPrivData) < 0) return KESTO_ERR_STORAGE;
  int64_t buf = static_cast<int64_t>(bs) * s->blocksPerBucket;
  if (buf > INT_MAX) return KESTO_ERR_STORAGE;
  s->ioBuffer = CreateIOBuffer(s->fileName, kIOModeWrite, static_cast<int>(buf), &io, 0);
  if (!s->ioBuffer) return KESTO_ERR_STORAGE;
  BitmapList* list = LoadCBMFile(&io, s->fileName, size, bs);
  if (list) {
    IOBufferSetValidData(s->ioBuffer, list->loadedEnd);
  } else if (!(list = CreateBitmapList(size, 0, bs, 0))) {
    return KESTO_ERR_NO_MEMORY;
  }
  {
    std::lock_guard<std::mutex> g(s->optLock);
    s->bitmapList = list;
  }
  if (!EnsureAckArea(s)) return KESTO_ERR_NO_MEMORY;
  s->state.store(kStateIdle);
  return startWorker(s, RecvTimer);
}

// Download: the file's size, a bitmap at the requested position, sender.
int prepareSend(Session* s, const HandshakeInfo& h) {
  const IOUtilOps& io = s->ioOps;
  if (!io.Stat) return KESTO_ERR_INVALID;
  int64_t size = 0;
  if (io.Stat(s->fileName, 0, &size, io.pPrivData) < 0) return KESTO_ERR_NOT_SUPPORTED;
  st(s->fileSize, size);
  if (!s->bitmapList) {
    BitmapList* list = nullptr;
    int r = BitmapFromHandshake(h, size, ld(s->blockSize), &list);
    if (r != 0) return r;
    std::lock_guard<std::mutex> g(s->optLock);
    s->bitmapList = list;
  }
  return startWorker(s, SendFileRoutine);
}

// Another session of listener `l` for `name`, or null. Under listLock.
Session* holderOf(Session* l, const char* name) {
  for (ListNode* head : {&l->acceptedList, &l->readyList}) {
    for (ListNode* n = head->next; n != head; n = n->next) {
      Session* h = list_entry(n, Session, parentLink);
      if (std::strncmp(h->fileName, name, sizeof h->fileName) == 0) return h;
    }
  }
  return nullptr;
}

// One session per name: a new session `s` (authorised, storage untouched)
// may go on only when no other session of its listener holds the name, or
// the one that does has ended and finished with storage (its data flushed,
// its checkpoint saved, so `s` goes on from exactly what it stored). A
// holder that completed its transfer, or whose peer went silent, is ended
// here (as its peer's FIN would end it) and waited for; one still hearing
// from its peer, an upload completed while it is still open (not uploaded
// again), or one that does not stop in time, refuses `s`
// (KESTO_ERR_ALREADY, reply code 4). The wait runs on the listener's
// handshake thread, while its socket's thread goes on reading the other
// sessions' datagrams. Handshake thread, listLock not held.
int takeOverName(Session* s) {
  Session* l = s->parent;
  const int64_t deadline = steadyMs() + kTakeoverWaitMs;
  bool stopped = false;
  for (;;) {
    {
      std::lock_guard<std::mutex> g(l->listLock);
      Session* h = holderOf(l, s->fileName);
      if (!h) return 0;
      if (h->completed.load() && h->direction == 1 && s->direction == 1) {
        KESTO_LOG(kLogWarning, "Handshake 0x%x for %s refused: session 0x%x completed its upload\n", s->sessionId,
                  s->fileName, h->sessionId);
        return KESTO_ERR_ALREADY;
      }
      const bool ended = h->state.load() == kStateEnded;
      // Every listed session started its worker when it handshaked.
      if (ended && h->workerDone.load()) return 0;
      if (!stopped) {
        const int64_t silent = steadyMs() - h->heardMs.load();
        if (!ended && !h->completed.load() && silent < kPeerSilentMs) {
          KESTO_LOG(kLogWarning, "Handshake 0x%x for %s refused: session 0x%x holds it, its peer heard %lld ms ago\n",
                    s->sessionId, s->fileName, h->sessionId, static_cast<long long>(silent));
          return KESTO_ERR_ALREADY;
        }
        KESTO_LOG(kLogWarning, "Handshake 0x%x for %s takes over from session 0x%x (%s, heard %lld ms ago)\n",
                  s->sessionId, s->fileName, h->sessionId, h->completed.load() ? "completed" : "silent",
                  static_cast<long long>(silent));
        if (!ended) SessionFail(h, KESTO_ERR_STOPPED);
        stopped = true;
      }
    }
    if (steadyMs() >= deadline) {
      KESTO_LOG(kLogError, "Handshake 0x%x for %s refused: the session holding it did not stop\n", s->sessionId,
                s->fileName);
      return KESTO_ERR_ALREADY;
    }
    TimeDelay(kTakeoverPollUs);
  }
}

}  // namespace

namespace {

// Wakes the receive timer of s before its next pass is due.
void wakeTimer(Session* s) {
  std::lock_guard<std::mutex> g(s->timerLock);
  s->timerWoken = true;
  s->timerWake.notify_one();
}

}  // namespace

void AdviseNow(Session* s) {
  s->adviseNow.store(true);
  wakeTimer(s);
}

void AckTailNow(Session* s) {
  s->tailAckNow.store(true);
  wakeTimer(s);
}

void WatchedQueueNow(Session* s) { wakeTimer(s); }

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

int kestoProcHandshake(Session* s, const uint8_t* d, int len, const sockaddr_in& from, in_addr local) {
  if (len <= kHeaderBytes) {
    KESTO_LOG(kLogError, "Invalid packet length : %d\n", len);
    return KESTO_ERR_MALFORMED;
  }
  int c = d[3] >> 4;
  PathStat& path = s->paths[c];
  if (path.pathState.load(std::memory_order_acquire) != kPathFree) {
    if (SameAddress(path.peerAddr, from)) {
      s->heardMs.store(steadyMs());
      return 0;  // repeated request or confirmation
    }
    KESTO_LOG(kLogWarning, "Handshake of session 0x%x channel %d from another address\n", s->sessionId, c);
    return KESTO_ERR_UNAUTHORIZED;
  }
  // Another channel may come from another of the client's addresses (a
  // second device): it joins once its own request parsed and was authorised.
  const PathStat* first = firstPath(s);
  HandshakeInfo h;
  int r = ParseHandshake(d + kHeaderBytes, len - kHeaderBytes, &h);
  if (r != 0) {
    KESTO_LOG(kLogError, "Parse handshake error: %d \n", r);
    return r;
  }
  if (first && h.direction != s->direction) return KESTO_ERR_MALFORMED;
  s->direction = h.direction;
  if (ld(s->fileSize) < 1) {
    std::memcpy(s->fileName, h.name, sizeof h.name);
    st(s->fileSize, h.fileSize);
    st(s->blockSize, h.blockSize);
  }
  int bs = ld(s->blockSize);
  if (bs < kMinBlockSize || bs > s->payloadSize) return KESTO_ERR_INVALID;
  // Each channel is authorised with the auth data of its own request.
  s->authLen = h.authLen;
  std::memcpy(s->authData, h.auth, sizeof s->authData);
  s->declaredSize.store(h.direction == 1 ? h.fileSize : -1);
  s->authPeer = from;
  if (s->authorize) {
    KESTO_LOG(kLogDebug, "Authorize connecting request [CB addr: %p], size : %d \n",
              reinterpret_cast<void*>(s->authorize), s->authLen);
    KestoHandleRec tmp;
    kesto_backend_init(&tmp);
    tmp.type = KESTO_BACKEND_UDP;
    tmp.object = s;
    tmp.ops = V2Ops();
    if (s->authorize(&tmp, s->authData, s->authLen) != 0) return KESTO_ERR_UNAUTHORIZED;
  }
  // Only an authorised request may end or wait for another session.
  if (!first && !s->workerStarted && s->parent) {
    r = takeOverName(s);
    if (r != 0) return r;
  }
  if (!s->keyDerived) {
    r = kesto_generate_encrypt_key(s->encryptionType, s->fileName, s->key, s->iv);
    if (r != 0) return r;
    s->keyDerived = true;
  }
  if (!s->workerStarted) {
    r = s->direction == 1 ? prepareReceive(s) : prepareSend(s, h);
    if (r != 0) return r;
  }
  // Registered only now that the peer is parsed, authorised and served.
  path.peerAddr = from;
  path.peerAddrLen = sizeof from;
  path.localAddr = local;
  st(path.statWindow, kStatWindowMs);
  path.lastArrival = Now(s);
  s->heardMs.store(steadyMs());
  path.pathState.store(kPathActive, std::memory_order_release);
  s->pathCount.fetch_add(1);
  return 0;
}

int StartListener(Session* l) {
  l->handshakes =
      StartHandshakes(l, onHandshake, kHandshakeQueue, std::max(kMaxDatagram, l->payloadSize + kHeaderBytes));
  if (!l->handshakes) return KESTO_ERR_NO_MEMORY;
  l->state.store(kStateListening);
  if (pthread_create(&l->listenThread, nullptr, listenRoutine, l) != 0) return KESTO_ERR_NO_MEMORY;
  l->listenThreadStarted = true;
  return 0;
}

Session* AcceptSession(Session* l, int timeoutUs) {
  if (l->state.load() != kStateListening) return nullptr;
  if (os_sem_wait_timeout(&l->readySem, timeoutUs > 0 ? static_cast<uint64_t>(timeoutUs) : 0) != 0) {
    return nullptr;
  }
  std::lock_guard<std::mutex> g(l->listLock);
  ListNode* n = list_peek_head(&l->readyList);
  if (!n) return nullptr;
  list_del(n);
  list_add_tail(n, &l->acceptedList);
  Session* s = list_entry(n, Session, parentLink);
  openStartGate(s, kGateAccepted);
  return s;
}

void* RecvTimer(void* arg) {
  Session* s = static_cast<Session*>(arg);
  KESTO_LOG(kLogDebug, "Enter timer [%d]\n", 4);
  while (s->state.load() != kStateEnded) {
    // Every 100 ms, every 20 ms while the estimate ramps; at the
    // end of the range as often as its ACKs are due; at once when an advice
    // is due (AdviseNow).
    {
      std::unique_lock<std::mutex> g(s->timerLock);
      const int pass = s->quickPasses ? kQuickTimerMs : kRecvTimerMs;
      s->timerWake.wait_for(g, std::chrono::milliseconds(std::min(AckIntervalMs(s), pass)),
                            [s] { return s->timerWoken; });
      s->timerWoken = false;
    }
    (void)kesto_checkTimers(s);
  }
  KESTO_LOG(kLogDebug, "Exit timer %s \n", s->fileName);
  FinishReceive(s);
  KESTO_LOG(kLogDebug, "After event handler \n");
  s->workerDone.store(true);
  return nullptr;
}

}  // namespace kesto::v2
