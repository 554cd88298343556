// UDP session lifecycle: creation with its defaults, the end event, the
// ring of ACK send times, the payload cipher and the nine-step teardown.
#include "kesto/v2_session.h"

#include <openssl/crypto.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "kesto/log.h"
#include "kesto/seqno.h"
#include "kesto/settings.h"
#include "kesto/socket.h"
#include "kesto/source_addr.h"

namespace kesto::v2 {

// Empties the ring through its indices alone, with head at -1 as the empty mark; the two arrays
// keep their contents.
void initAckBuf(AckRing* r) {
  r->head = -1;
  r->tail = 0;
  r->firstAckno = r->lastAckno = 0;
}

// While the ring is not empty, tail is the slot of the newest entry, not the next free one, so all
// 128 slots can be in use.
void appendAckRec(AckRing* r, uint16_t ackNo, uint32_t time) {
  if (r->head < 0) {
    r->head = r->tail = 0;
    r->firstAckno = r->lastAckno = ackNo;
  } else {
    r->tail = (r->tail + 1) % kAckRingSize;
    // The slot about to be written holds the oldest entry, so head moves on first. With head 0 and
    // tail 127, the next append makes tail 0, head 1 and firstAckno the number in slot 1, and then
    // overwrites slot 0.
    if (r->tail == r->head) {
      r->head = (r->head + 1) % kAckRingSize;
      r->firstAckno = r->ackno[r->head];
    }
    r->lastAckno = ackNo;
  }
  r->ackno[r->tail] = ackNo;
  r->sendTime[r->tail] = time;
}

// Finds the slot by arithmetic instead of a search, which works when ACK numbers were appended
// consecutively. With head 1 and firstAckno 10, ackNo 12 has offset 2 and lies in slot 3. *time is
// written only on success.
int getAckSendTime(const AckRing* r, uint16_t ackNo, uint32_t* time) {
  if (r->head < 0) return KESTO_ERR_NOT_SUPPORTED;
  int off = seqnoOffset(ackNo, r->firstAckno);
  if (off < 0) return KESTO_ERR_INVALID;
  int slot = (off + r->head) % kAckRingSize;
  // An offset past the newest entry, or a gap in the appended numbers, leads to a slot with
  // another number, so the slot's own number decides.
  if (r->ackno[slot] != ackNo) return KESTO_ERR_NOT_SUPPORTED;
  *time = r->sendTime[slot];
  return 0;
}

uint32_t NewSessionId() {
  uint32_t id = 0;
  while (id == 0) {
    // A failed or short read puts id back to 0, so the loop tries again and a partly filled id is
    // never returned.
    if (getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id)) id = 0;
  }
  return id;
}

bool UseOriginalRateControl(Session* s) {
  // All replacements are made before the first old estimator is destroyed, so a failure halfway
  // leaves the session's paths as they were.
  Bwe* made[kMaxChannels] = {};
  for (int i = 0; i < s->estimatorCount; ++i) {
    if (!(made[i] = BweCreateOriginal())) {
      for (Bwe* b : made) BweDestroy(b);
      return false;
    }
  }
  for (int i = 0; i < s->estimatorCount; ++i) {
    BweDestroy(s->paths[i].estimator);
    s->paths[i].estimator = made[i];
  }
  s->originalRateControl = true;
  return true;
}

Session* CreateSession(int role) {
  Session* s = new (std::nothrow) Session;
  if (!s) return nullptr;
  s->role = role;
  s->sessionId = NewSessionId();
  TimeNow(&s->clockBase);
  FillDefaultKey(s->key, s->iv);
  INIT_LIST_HEAD(&s->acceptedList);
  INIT_LIST_HEAD(&s->readyList);
  INIT_LIST_HEAD(&s->parentLink);
  initAckBuf(&s->ackRing);
  bool ok = os_sem_init(&s->readySem, 0, 0) == 0;
  // Stops at the first failure; the estimators not reached stay null, and the cleanup below passes
  // them to BweDestroy as well.
  for (int i = 0; ok && i < s->estimatorCount; ++i) ok = (s->paths[i].estimator = BweCreate());
  for (Channel& c : s->channels) initAckBuf(&c.handshakeRing);
  if (!ok) {
    for (PathStat& p : s->paths) BweDestroy(p.estimator);
    os_sem_destroy(&s->readySem);
    delete s;
    return nullptr;
  }
  KESTO_LOG(kLogInfo, "Create session id: 0x%x\n", s->sessionId);
  return s;
}

int SessionEndWithEvent(Session* s, int event) {
  // The first event wins. Checking and setting it under waitLock keeps two enders from both
  // succeeding, and keeps a waiter that tests it under the same lock from missing the wake-up.
  std::lock_guard<std::mutex> g(s->waitLock);
  if (s->endEvent != kEventNone) {
    KESTO_LOG(kLogWarning, "session(%p) event has been set to %d already\n", static_cast<void*>(s), s->endEvent);
    return KESTO_ERR_ALREADY;
  }
  s->endEvent = event;
  s->waitCond.notify_all();
  return 0;
}

void SessionFail(Session* s, int error) {
  int none = 0;
  // The exchange succeeds only while error is still 0, so the first error is kept. It comes before
  // the state change, so a thread that sees the ended state also finds an error set.
  s->error.compare_exchange_strong(none, error);
  s->state.store(kStateEnded);
}

int PrepareCipher(Session* s, int direction) {
  // Later calls return here whatever their direction: the cipher keeps the direction of the first
  // successful call. After a failure the flag stays false and the next call tries again.
  if (s->cipherReady) return 0;
  // The low-level AES types take the key area as a zero-terminated string
  // (a digest with a leading zero byte gives the all-zero key, on both
  // ends); the EVP types take its raw bytes.
  const int type = s->encryptionType;
  unsigned char text[64];
  const unsigned char* key = s->key;
  if (type == 1 || type == 2 || type == 4) {
    TextKey(s->key, text);
    key = text;
  }
  int r = PayloadCipherInit(&s->cipher, type, key, s->iv, direction);
  OPENSSL_cleanse(text, sizeof text);
  if (r != 0) return KESTO_ERR_NO_MEMORY;
  s->cipherReady = true;
  return 0;
}

namespace {

// Bitmap callback of the handshake fields: n goes in as the room in out and is returned as the
// list call left it. The list's lock is held throughout.
int firstPiece(void* ctx, uint8_t* out, int room, int64_t* pos) {
  BitmapList* l = static_cast<BitmapList*>(ctx);
  std::lock_guard<std::mutex> g(l->lock);
  int n = room;
  BitmapListGetFirstNode(l, out, &n, pos);
  return n;
}

}  // namespace

HandshakeFields HandshakeFieldsOf(Session* s) {
  HandshakeFields f;
  f.direction = s->direction;
  f.fileSize = ld(s->fileSize);
  f.blockSize = ld(s->blockSize);
  f.name = s->fileName;
  f.auth = s->authData;
  f.authLen = s->authLen;
  // Direction 1 makes the server the receiver, direction 0 the client. Only the receiver offers a
  // bitmap, and its list must stay alive as long as the callback may run.
  bool receives = (s->role == kRoleServer) == (s->direction == 1);
  if (receives && s->bitmapList) {
    f.bitmap = firstPiece;
    f.bitmapCtx = s->bitmapList;
  }
  return f;
}

int BitmapFromHandshake(const HandshakeInfo& h, int64_t size, int bs, BitmapList** out) {
  int64_t pos = h.hasBitmap ? h.bitmapPos : 0;
  // With a size of 10000 and blocks of 992, position 1984 passes and becomes block 2 below, while
  // 1000 is off a boundary and 10912 lies outside the file.
  if (h.hasBitmap && (pos < 0 || pos >= size || pos % bs != 0)) return KESTO_ERR_MALFORMED;
  BitmapList* l = CreateBitmapList(size, pos, bs, 0);
  if (!l) return KESTO_ERR_NO_MEMORY;
  if (h.bitmapLen > 0) {
    // The peer chooses bitmapLen, so the update is cut to the size of the list just created.
    int n = h.bitmapLen < static_cast<int>(l->size) ? h.bitmapLen : static_cast<int>(l->size);
    (void)BitmapListUpdateInfo(l, h.bitmap, n, pos / bs);
  }
  *out = l;
  return 0;
}

namespace {

// Clearing the flag makes a repeated call do nothing; joining the same pthread twice is undefined.
void joinIf(pthread_t t, bool* started) {
  if (*started) {
    pthread_join(t, nullptr);
    *started = false;
  }
}

void sendFinOrRst(Session* s) {
  if (s->role == kRoleClient) {
    SendClientFin(s);
    return;
  }
  uint8_t buf[kRstAckBytes];
  if (s->sock < 0) return;
  int n = generateRstAck(s, buf, Now(s));
  for (PathStat& p : s->paths) {
    // The acquire load pairs with the release store that activates a path, so the addresses used
    // below are fully written. Failed paths are still told; only free ones are skipped.
    if (p.pathState.load(std::memory_order_acquire) == kPathFree) continue;
    (void)SendToFrom(s->sock, buf, n, MSG_DONTWAIT, p.peerAddr, p.localAddr);
  }
}

}  // namespace

void SendClientFin(Session* s) {
  uint8_t buf[kHeaderBytes];
  EncodeFin(s->sessionId, buf);
  for (int i = 0; i < ld(s->channelCount); ++i) {
    // Sent without blocking and with the result ignored: a FIN that cannot go out must not hold up
    // the teardown.
    if (s->channels[i].sock >= 0) (void)send(s->channels[i].sock, buf, kHeaderBytes, MSG_DONTWAIT);
  }
}

int CloseSession(Session* s) {
  if (s->role == kRoleServer && !s->parent) {
    // Accepted sessions share the listener's socket and locks.
    std::lock_guard<std::mutex> g(s->listLock);
    if (!list_empty(&s->acceptedList)) {
      KESTO_LOG(kLogError, "listener 0x%x still has accepted sessions, not closed\n", s->sessionId);
      return KESTO_ERR_ALREADY;
    }
  }
  // Read before the state is overwritten, because later steps depend on whether this was a
  // listener.
  bool listener = s->state.load() == kStateListening;
  KESTO_LOG(kLogDebug, "Enter kesto_close for [%s]\n", s->fileName);
  // Must come before the joins, since the session's threads take this state as their sign to stop.
  s->state.store(kStateEnded);
  KESTO_LOG(kLogDebug, "Step 1 : %d\n", s->workerStarted);
  if (s->workerStarted) {
    joinIf(s->workerThread, &s->workerStarted);
    KESTO_LOG(kLogDebug, "Session processing routine exited.\n");
  }
  KESTO_LOG(kLogDebug, "Step 2 : %d\n", s->listenThreadStarted);
  joinIf(s->listenThread, &s->listenThreadStarted);
  // Its handshake thread adds to readyList: ended before the list is emptied.
  StopHandshakes(s->handshakes);
  s->handshakes = nullptr;
  if (listener) {
    // Handshaked sessions nobody accepted. The thread that adds to the list
    // has ended above.
    for (;;) {
      Session* ready;
      {
        // The lock covers only the unlinking. Closing the session inside it would deadlock,
        // because CloseSession takes the same parent listLock again to unlink parentLink.
        std::lock_guard<std::mutex> g(s->listLock);
        ListNode* n = list_peek_head(&s->readyList);
        if (!n) break;
        list_del(n);
        // The nested CloseSession calls list_del on this node a second time, so it has to be a
        // valid list of its own by then.
        INIT_LIST_HEAD(n);
        ready = list_entry(n, Session, parentLink);
      }
      ready->state.store(kStateEnded);
      CloseSession(ready);
    }
  }
  KESTO_LOG(kLogDebug, "Step 3 : %d\n", s->tokenThreadStarted);
  joinIf(s->tokenThread, &s->tokenThreadStarted);
  KESTO_LOG(kLogDebug, "Step 4 : %d\n", s->ackThreadStarted);
  // Goes out after the worker and token threads have ended but while the sockets are still open,
  // as the next steps close them.
  if (!listener) sendFinOrRst(s);
  joinIf(s->ackThread, &s->ackThreadStarted);
  KESTO_LOG(kLogDebug, "Step 5 \n");
  // An accepted session only borrows its listener's socket, so it leaves the listener's list and
  // lets the descriptor stay open.
  if (s->parent) {
    std::lock_guard<std::mutex> g(s->parent->listLock);
    list_del(&s->parentLink);
    INIT_LIST_HEAD(&s->parentLink);
  } else if (s->sock > 0) {
    close(s->sock);
  }
  s->sock = -1;
  KESTO_LOG(kLogDebug, "Step 6 \n");
  for (int i = 0; i < kMaxChannels; ++i) {
    if (s->channels[i].sock >= 0) close(s->channels[i].sock);
    s->channels[i].sock = -1;
  }
  KESTO_LOG(kLogDebug, "Step 7 0x%p\n", static_cast<void*>(s->bitmapList));
  DestroyBitmapList(s->bitmapList);
  s->bitmapList = nullptr;
  KESTO_LOG(kLogDebug, "Step 8 0x%p\n", static_cast<void*>(s->ioBuffer));
  if (s->ioBuffer) (void)DestroyIOBuffer(s->ioBuffer);
  s->ioBuffer = nullptr;
  KESTO_LOG(kLogDebug, "Step 9 \n");
  // From here on, the threads this session started have been joined, so its remaining members are
  // released without locks.
  os_sem_destroy(&s->readySem);
  for (int i = 0; i < kMaxChannels; ++i) BweDestroy(s->paths[i].estimator);
  PayloadCipherReset(&s->cipher);
  // Wiped before the delete, so that the key and auth data do not linger in freed heap memory.
  OPENSSL_cleanse(s->key, sizeof s->key);
  OPENSSL_cleanse(s->authData, sizeof s->authData);
  delete[] s->ackArea;
  if (s->sharedEstimate) LeaveSharedEstimate(s->sharedEstimate, s->sessionId);  // its worker never finished
  delete s;
  return 0;
}

}  // namespace kesto::v2
