// Sending half of a UDP session: the token generator that paces each path
// at its rate, the send loop (next block from the bitmap, read-ahead buffer,
// cipher, batched sends), the processing of the receiver's ACKs, and the
// uploading client's ACK receiver.
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "kesto/log.h"
#include "kesto/recv_batch.h"
#include "kesto/seqno.h"
#include "kesto/source_addr.h"
#include "kesto/trace.h"
#include "kesto/v2_pace_trace.h"
#include "kesto/v2_session.h"

namespace kesto::v2 {
namespace {

constexpr int kSendBatch = 32;        // datagrams per sendmmsg
constexpr int kOffloadSegments = 16;  // datagrams per offloaded message (bursts stay short)
// Pacing. The token generator grants every 250 us, so a path's datagrams
// leave in bursts of a quarter millisecond of its rate: a burst of a whole
// millisecond (12 datagrams at 100 Mbit/s) overflows a link whose queue
// holds one round trip of 1 ms. A path saves tokens for half its round trip
// (from 0.5 to 10 ms; 10 ms while the round trip is unknown): a sender woken
// late catches up, but never with a burst the link's queue cannot hold.
constexpr uint32_t kPaceQuantumUs = 250;
constexpr int kTokenCapMaxUs = 10000;
constexpr int kTokenCapMinUs = 500;
constexpr int kMinTokenCap = 2;
constexpr unsigned long kPaceTimerSlackNs = 1000;  // the default 50 us slack is a fifth of the quantum
constexpr uint32_t kEchoFreshMs = 14;
constexpr int kWritableWaitMs = 100;
constexpr int kAckBatch = 16;
constexpr int kAckBuffer = 1500;
constexpr int kDefaultEstBandwidth = 10528;
constexpr int kNothingDueWaitUs = 1000;  // the send loop's pause when no block is due

// Takes a token from the first active path that has one; -1 when none has.
int takeToken(Session* s) {
  for (int i = 0; i < kMaxChannels; ++i) {
    PathStat& p = s->paths[i];
    if (p.tokens.load(std::memory_order_relaxed) > 0 && p.pathState.load(std::memory_order_acquire) == kPathActive) {
      p.tokens.fetch_sub(1, std::memory_order_relaxed);
      return i;
    }
  }
  return -1;
}

void* tokenRoutine(void* arg) {
  Session* s = static_cast<Session*>(arg);
  (void)prctl(PR_SET_TIMERSLACK, kPaceTimerSlackNs);
  struct timeval now;
  TimeNow(&now);
  for (PathStat& p : s->paths) p.tokenTime = now;
  while (s->state.load() != kStateEnded) {
    // A channel whose handshake came after the start begins at the initial
    // rate too (its receiver advises nothing until data arrives on it).
    for (PathStat& p : s->paths) {
      if (ld(p.sendRate) == 0 && p.pathState.load(std::memory_order_acquire) == kPathActive) {
        p.tokenTime = now;
        st(p.sendRate, InitialPathRate(s, static_cast<int>(&p - s->paths)));
      }
    }
    TimeNow(&now);
    GrantTokens(s, now);
    TimeDelay(kPaceQuantumUs);
  }
  return nullptr;
}

// Tokens a path may burst after an idle spell: one quantum of its rate.
int quantumTokens(const Session* s, int rate) {
  int bs = ld(s->blockSize);
  if (bs <= 0 || rate <= 0) return 1;
  int64_t n = static_cast<int64_t>(rate) * kPaceQuantumUs / 1000000 / bs;
  return n < 1 ? 1 : static_cast<int>(n);
}

// Nothing was due: tokens saved meanwhile would leave as one burst once
// blocks are due again (the resends at the end of a transfer), so each
// path keeps one quantum's worth.
void trimIdleTokens(Session* s) {
  for (PathStat& p : s->paths) {
    int keep = quantumTokens(s, ld(p.sendRate));
    int have = p.tokens.load(std::memory_order_relaxed);
    while (have > keep && !p.tokens.compare_exchange_weak(have, keep, std::memory_order_relaxed)) {
    }
  }
}

// Datagrams ready to go: one buffer each. A run of equal datagrams to one
// peer leaves as one message with UDP segmentation offload (the kernel cuts
// it into the same datagrams), the rest with sendmmsg.
struct Batch {
  int count = 0;
  uint8_t data[kSendBatch][kMaxDatagram];
  int length[kSendBatch];
  int path[kSendBatch];
  mmsghdr msgs[kSendBatch];
  iovec iov[kSendBatch];
  int first[kSendBatch];       // datagram index of each message
  bool segmented[kSendBatch];  // the message carries UDP_SEGMENT
  // A server's source address (IP_PKTINFO), then the segment size.
  alignas(cmsghdr) uint8_t control[kSendBatch][kSourceAddrSpace + CMSG_SPACE(sizeof(uint16_t))];
};

// Cleared for good once the kernel refuses UDP_SEGMENT.
std::atomic<bool> g_segmentOffload{true};

int socketOf(Session* s, int p) { return s->role == kRoleServer ? s->sock : s->channels[p].sock; }

void markFailed(Session* s, int p, int err) {
  KESTO_LOG(kLogError, "Send pack error: %s\n", strerror(err));
  st(s->channels[p].state, kChannelFailed);
}

// Groups datagrams [from, to) into messages: one per datagram, or with
// offload one per run to the same path whose datagrams but the last have
// the same length. Returns the number of messages.
int buildMessages(Session* s, Batch* b, int from, int to) {
  bool offload = g_segmentOffload.load(std::memory_order_relaxed);
  int m = 0;
  for (int i = from; i < to; ++m) {
    int j = i + 1;
    while (offload && j < to && j - i < kOffloadSegments && b->path[j] == b->path[i] &&
           b->length[j - 1] == b->length[i] && b->length[j] <= b->length[i]) {
      ++j;
    }
    PathStat& p = s->paths[b->path[i]];
    for (int k = i; k < j; ++k) b->iov[k] = iovec{b->data[k], static_cast<size_t>(b->length[k])};
    msghdr& h = b->msgs[m].msg_hdr;
    h = msghdr{s->role == kRoleServer ? &p.peerAddr : nullptr,
               s->role == kRoleServer ? p.peerAddrLen : 0,
               &b->iov[i],
               static_cast<size_t>(j - i),
               nullptr,
               0,
               0};
    size_t control = 0;
    if (s->role == kRoleServer) control = PutSourceAddress(b->control[m], p.localAddr);
    b->segmented[m] = j - i > 1;
    if (b->segmented[m]) {
      cmsghdr* c = reinterpret_cast<cmsghdr*>(b->control[m] + control);
      std::memset(c, 0, CMSG_SPACE(sizeof(uint16_t)));
      c->cmsg_level = SOL_UDP;
      c->cmsg_type = UDP_SEGMENT;
      c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
      uint16_t size = static_cast<uint16_t>(b->length[i]);
      std::memcpy(CMSG_DATA(c), &size, sizeof size);
      control += CMSG_SPACE(sizeof(uint16_t));
    }
    if (control > 0) {
      h.msg_control = b->control[m];
      h.msg_controllen = control;
    }
    b->first[m] = i;
    i = j;
  }
  return m;
}

// Sends datagrams [from, to) that share one socket. A socket that stays
// unwritable for 100 ms drops the rest (resent through the bitmap later).
// Returns -1 when waiting for the socket failed.
int sendRun(Session* s, Batch* b, int from, int to) {
  int sock = socketOf(s, b->path[from]);
  int m = buildMessages(s, b, from, to);
  int i = 0;
  while (i < m) {
    int n = sendmmsg(sock, b->msgs + i, static_cast<unsigned>(m - i), MSG_DONTWAIT);
    if (n > 0) {
      i += n;
      continue;
    }
    int err = n < 0 ? errno : EAGAIN;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == ENOBUFS) {
      pollfd pfd{sock, POLLOUT, 0};
      int pr = poll(&pfd, 1, kWritableWaitMs);
      if (pr < 0 && errno != EINTR) return -1;
      if (pr == 0) return 0;
      continue;
    }
    if (err == ECONNREFUSED) continue;  // an earlier ICMP answer; the next send goes out
    if (b->segmented[i] && (err == EINVAL || err == EIO || err == ENOPROTOOPT || err == EOPNOTSUPP)) {
      KESTO_LOG(kLogWarning, "UDP segmentation offload refused (%s); sending one by one\n", strerror(err));
      g_segmentOffload.store(false);
      return sendRun(s, b, b->first[i], to);
    }
    markFailed(s, b->path[b->first[i]], err);
    ++i;  // these datagrams are lost; the others still go
  }
  return 0;
}

int flush(Session* s, Batch* b) {
  int r = 0;
  int i = 0;
  while (i < b->count && r == 0) {
    int j = i + 1;
    if (s->role == kRoleClient) {
      while (j < b->count && b->path[j] == b->path[i]) ++j;
    } else {
      j = b->count;
    }
    r = sendRun(s, b, i, j);
    i = j;
  }
  b->count = 0;
  return r;
}

// Reads block `block` and builds its DATA datagram for path p into the
// batch: 0 or KESTO_ERR_STORAGE (a failed or short read sends nothing).
int packBlock(Session* s, Batch* b, int p, int64_t block, int length, uint32_t now) {
  uint8_t* d = b->data[b->count];
  int bs = ld(s->blockSize);
  int r = IOBufferReadAt(s->ioBuffer, block * bs, d + kHeaderBytes, length);
  if (r != length) {
    KESTO_LOG(kLogError, "Read block %lld of %s: %d of %d bytes\n", static_cast<long long>(block), s->fileName, r,
              length);
    return KESTO_ERR_STORAGE;
  }
  if (PayloadCipherApply(&s->cipher, d + kHeaderBytes, length, d + kHeaderBytes) < 0) {
    return KESTO_ERR_NO_MEMORY;
  }
  PathStat& path = s->paths[p];
  Channel& ch = s->channels[p];
  DataFields f;
  f.encrypted = s->encryptionType != 0;
  int32_t sinceAck = static_cast<int32_t>(now - ld(s->lastAckTime));
  f.echoFresh = sinceAck >= 0 && sinceAck <= static_cast<int32_t>(kEchoFreshMs);
  f.channel = p;
  f.sessionSeq = s->packetSeq;
  s->packetSeq = seqnoNext(s->packetSeq);
  f.channelSeq = ch.seq;
  ch.seq = seqnoNext(ch.seq);
  f.echoAck = static_cast<uint16_t>(ld(s->lastAckNo));
  f.sendTime = now;
  f.sessionId = s->sessionId;
  f.blockNumber = static_cast<uint32_t>(block);
  f.payloadLength = static_cast<uint16_t>(length);
  f.rateTag = static_cast<uint32_t>(ld(path.sendRate));
  EncodeDataHeader(f, d);
  b->length[b->count] = kHeaderBytes + length;
  b->path[b->count] = p;
  ++b->count;

  bump(ch.bytesSent, length);
  bump(path.twPack, 1);
  if (now - path.sendWinStart >= static_cast<uint32_t>(kStatWindowMs)) {
    st(path.bitrate, path.sendWinBytes * 8);
    path.sendWinBytes = 0;
    path.sendWinStart = now;
  }
  path.sendWinBytes += length;
  bump(s->totalTraffic, length);
  return 0;
}

int finish(Session* s, int result) {
  s->error.store(result);
  if (result != 0) s->state.store(kStateEnded);
  (void)SessionEndWithEvent(s, result == 0 ? kEventSuccess : kEventFailure);
  return result;
}

}  // namespace

void GrantTokens(Session* s, const struct timeval& now) {
  const int bs = ld(s->blockSize);
  const int cap = PathRateCap(s);  // the session's ceiling, shared by its paths
  for (int i = 0; i < kMaxChannels; ++i) {
    PathStat& p = s->paths[i];
    int rate = ld(p.sendRate);
    if (p.pathState.load(std::memory_order_acquire) != kPathActive || rate <= 0) continue;
    if (cap > 0 && cap < rate) rate = cap;
    // Nanoseconds per block; the remainder carries the fraction over.
    double interval = 1e9 * bs / rate;
    if (interval < 1) interval = 1;
    int64_t elapsedUs =
        (static_cast<int64_t>(now.tv_sec) - p.tokenTime.tv_sec) * 1000000 + (now.tv_usec - p.tokenTime.tv_usec);
    if (elapsedUs <= 0) continue;
    double total = static_cast<double>(p.tokenRemainderNs) + static_cast<double>(elapsedUs) * 1000;
    int64_t n = static_cast<int64_t>(total / interval);
    if (n <= 0) continue;
    KESTO_LOG(kLogDebug, "[%d] Generate %d tokens, send rate %d \n", i, static_cast<int>(n), rate);
    int limit = static_cast<int>(static_cast<int64_t>(rate) * TokenCapUs(s, i) / 1000000 / bs);
    if (limit < kMinTokenCap) limit = kMinTokenCap;
    int have = p.tokens.load(std::memory_order_relaxed);
    int64_t add = n;
    if (have + add > limit) add = limit > have ? limit - have : 0;
    if (add > 0) p.tokens.fetch_add(static_cast<int>(add), std::memory_order_relaxed);
    bump(p.tokensGranted, add);
    bump(p.tokensCapped, n - add);
    p.tokenTime = now;
    p.tokenRemainderNs = static_cast<uint64_t>(total - static_cast<double>(n) * interval);
  }
}

int TokenCapUs(const Session* s, int path) {
  const PathStat& p = s->paths[path];
  int rtt = ld(p.baseRtt) > 0 ? ld(p.baseRtt) : ld(p.rtt);
  if (rtt <= 0) return kTokenCapMaxUs;
  int cap = rtt * 1000 / 2;
  return cap < kTokenCapMinUs ? kTokenCapMinUs : cap > kTokenCapMaxUs ? kTokenCapMaxUs : cap;
}

int WaitForToken(Session* s) {
  while (s->state.load() != kStateEnded) {
    int p = takeToken(s);
    if (p >= 0) return p;
    TimeDelay(kPaceQuantumUs);
  }
  return -1;
}

int SendFile(Session* s) {
  TimeDelay(100000);
  int start[kMaxChannels];
  for (int c = 0; c < kMaxChannels; ++c) start[c] = InitialPathRate(s, c);
  for (int c = 0; c < kMaxChannels; ++c) {
    // A rate the receiver advised already (in the first ACK, which may come
    // before this) stands: it knows of the other senders it receives from.
    PathStat& p = s->paths[c];
    if (p.pathState.load(std::memory_order_acquire) == kPathActive && !p.advised.load()) st(p.sendRate, start[c]);
  }
  const int64_t size = ld(s->fileSize);
  const int bs = ld(s->blockSize);
  if (size <= 0 || bs <= 0) return finish(s, KESTO_ERR_INVALID);
  int64_t buf = static_cast<int64_t>(bs) * kSendBufferBlocks * s->blocksPerBucket;
  if (buf > INT_MAX) return finish(s, KESTO_ERR_STORAGE);
  s->ioBuffer = CreateIOBuffer(s->fileName, kIOModeRead, static_cast<int>(buf), &s->ioOps, size);
  if (!s->ioBuffer) return finish(s, KESTO_ERR_STORAGE);
  if (PrepareCipher(s, kEvpEncrypt) != 0) return finish(s, KESTO_ERR_NO_MEMORY);
  if (pthread_create(&s->tokenThread, nullptr, tokenRoutine, s) != 0) {
    KESTO_LOG(kLogError, "Create token bucket generator failed \n");
    return finish(s, KESTO_ERR_NO_MEMORY);
  }
  s->tokenThreadStarted = true;
  // Fine sleeps for this thread's pacing; the caller's slack comes back at
  // the end (a client sends in its caller's thread).
  const int slack = prctl(PR_GET_TIMERSLACK);
  (void)prctl(PR_SET_TIMERSLACK, kPaceTimerSlackNs);

  Batch* batch = new (std::nothrow) Batch;
  if (!batch) return finish(s, KESTO_ERR_NO_MEMORY);
  int result = 0;
  const bool tracing = TraceOn();
  PaceTrace pace;
  pace.start = Now(s);
  while (s->state.load() != kStateEnded) {
    if (s->completed.load()) break;
    // The ACK applier may stamp a time after this thread's clock read: the
    // difference is signed.
    uint32_t lastAck = ld(s->lastAckTime);
    uint32_t now = Now(s);
    if (static_cast<int32_t>(now - lastAck) > static_cast<int32_t>(kIdleTimeoutMs) - 1) {
      s->state.store(kStateEnded);
      KESTO_LOG(kLogWarning, "Keep alive timeout, connection interrupt [%s]\n", s->fileName);
      result = KESTO_ERR_TIMEOUT;
      break;
    }
    if (tracing && now - pace.start >= PaceTrace::kEveryMs) pace.emit(s, now);
    int p = takeToken(s);
    if (p < 0) {
      if (tracing) {
        ++pace.waits;
        pace.flushing(batch->count);
      }
      if (flush(s, batch) != 0) {
        KESTO_LOG(kLogError, "Send block err : %s\n", strerror(errno));
        result = KESTO_ERR_SEND;
        break;
      }
      p = WaitForToken(s);
      now = Now(s);
    }
    if (p < 0 || s->state.load() == kStateEnded) break;
    int64_t b = BitmapListNextBlock(s->bitmapList);
    if (b == kNoBlockDue) {
      // Everything open was sent and its ACKs are not due yet: keep the
      // token, hand the kernel what is gathered and look again shortly.
      s->paths[p].tokens.fetch_add(1, std::memory_order_relaxed);
      trimIdleTokens(s);
      if (tracing) pace.flushing(batch->count);
      if (flush(s, batch) != 0) {
        KESTO_LOG(kLogError, "Send block err : %s\n", strerror(errno));
        result = KESTO_ERR_SEND;
        break;
      }
      TimeDelay(kNothingDueWaitUs);
      continue;
    }
    if (b < 0) continue;
    int64_t length = (b + 1) * bs >= size ? size - b * bs : bs;
    if (length <= 0) continue;  // the token is spent
    int r = packBlock(s, batch, p, b, static_cast<int>(length), now);
    if (r != 0) {
      result = r;
      break;
    }
    if (tracing) {
      pace.sent(p, b, static_cast<int>(length));
      if (batch->count == kSendBatch) pace.flushing(batch->count);
    }
    if (batch->count == kSendBatch && flush(s, batch) != 0) {
      KESTO_LOG(kLogError, "Send block err : %s\n", strerror(errno));
      result = KESTO_ERR_SEND;
      break;
    }
  }
  delete batch;
  if (slack > 0) (void)prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack));
  if (tracing) pace.emit(s, Now(s));
  if (s->completed.load()) {
    result = 0;
  } else if (result == 0) {
    result = s->error.load() != 0 ? s->error.load() : KESTO_ERR_STOPPED;
  }
  return finish(s, result);
}

void* SendFileRoutine(void* arg) {
  Session* s = static_cast<Session*>(arg);
  (void)SendFile(s);
  s->workerDone.store(true);
  return nullptr;
}

int processKestoAck(Session* s, const uint8_t* d, int length, uint32_t now) {
  AckView v;
  if (ParseAck(d, length, &v) != 0) return KESTO_ERR_INVALID;
  KESTO_LOG(kLogDebug, "Proc Ack no: %d ,len : %d\n", v.ackNo, length);
  if (seqnoCompare(v.ackNo, static_cast<uint16_t>(ld(s->lastAckNo))) < 0) return KESTO_ERR_STALE_ACK;
  st(s->lastAckTime, now);
  KESTO_LOG(kLogDebug, "Ack recv time %u \n", now);
  const bool tracing = TraceOn();
  if (tracing && v.ackNo != s->traceAckNo) {
    TraceWrite("ack sid=%08x no=%u since_ms=%d len=%d", s->sessionId, v.ackNo,
               s->traceAckNo < 0 ? -1 : static_cast<int>(now - s->traceAckTime), length);
    s->traceAckNo = v.ackNo;
    s->traceAckTime = now;
  }
  if (v.reset) {
    KESTO_LOG(kLogInfo, " [0x%p]===CONNECTION RST \n", static_cast<void*>(s));
    return KESTO_ERR_SEND;
  }
  const bool fresh = seqnoCompare(v.ackNo, static_cast<uint16_t>(ld(s->lastAckNo))) > 0 || s->ackArrival == 0;
  if (fresh) {
    if (s->ackArrival != 0) {
      s->ackGaps[1] = s->ackGaps[0];
      s->ackGaps[0] = static_cast<int>(now - s->ackArrival);
    }
    s->ackArrival = now;
  }
  BitmapList* list = s->bitmapList;
  int tailRtt = -1;
  for (int i = 0; i < v.entryCount; ++i) {
    const AckEntry& e = v.entries[i];
    if (e.type == kEntryPath) {
      AckPathValues pv;
      DecodeAckPath(e, &pv);
      PathStat& p = s->paths[pv.channel];
      const int before = ld(p.sendRate);
      if (pv.rate != 0) {
        int rate = pv.rate > INT_MAX ? INT_MAX : static_cast<int>(pv.rate);
        if (rate != ld(p.sendRate)) p.tokens.exchange(0);
        st(p.sendRate, rate);
        p.advised.store(true);
      }
      int rtt = static_cast<int16_t>(pv.rtt);
      if (rtt > 0) {
        st(p.rtt, rtt);
        int base = ld(p.baseRtt);
        if (base > 0 && rtt > 2000 && rtt > 4 * base) {
          st(p.sendRate, static_cast<unsigned>(ld(p.sendRate)) * 9 / 10);
        }
        if (list) BitmapUpdateRTMO(list, rtt);
        tailRtt = std::max(tailRtt, rtt);
      }
      st(p.jitter, pv.jitter);
      st(p.twPack, pv.twPack);
      st(p.twLoss, pv.twLoss);
      st(p.bitrate, pv.bitrate);
      uint64_t sum = uint64_t{pv.twPack} + pv.twLoss;
      int loss = sum > 0 ? static_cast<int>(uint64_t{pv.twLoss} * 1000 / sum) : 0;
      int64_t est = pv.bitrate / 8;
      est = loss > 5 ? est : loss >= 1 ? est * 3 / 2 : est * 2;
      if (ld(p.rtt) > 500 || pv.jitter > 1000) est /= 2;
      st(s->channels[pv.channel].estBandwidth, est > INT_MAX ? INT_MAX : est);
      if (tracing && before != ld(p.sendRate)) {
        TraceWrite(
            "rate sid=%08x no=%u path=%d advised_Bps=%u rate_Bps=%d->%d rtt=%d twpack=%u "
            "twloss=%u loss=%d br=%u",
            s->sessionId, v.ackNo, pv.channel, pv.rate, before, ld(p.sendRate), rtt, pv.twPack, pv.twLoss, loss,
            pv.bitrate);
      }
      if (sum > 0) {
        KESTO_LOG(kLogDebug, "[%d] %d, %d,  br %d, est bw %d, loss rate %d%%\n", pv.channel, rtt, pv.jitter,
                  static_cast<int>(pv.bitrate), static_cast<int>(est * 8),
                  static_cast<int>(uint64_t{pv.twLoss} * 100 / sum));
      } else {
        KESTO_LOG(kLogDebug, "[%d] %d, %d,  br %d, est bw %d, loss rate 0\n", pv.channel, rtt, pv.jitter,
                  static_cast<int>(pv.bitrate), static_cast<int>(est * 8));
      }
    } else if (list) {
      AckBitmap bm;
      DecodeAckBitmap(e, &bm);
      if (bm.firstIncomplete < list->firstBlock) {
        // The receiver misses blocks before the range this side sends.
        KESTO_LOG(kLogError, "%s: receiver misses block %u before the sent range\n", s->fileName, bm.firstIncomplete);
        SessionFail(s, KESTO_ERR_BITMAP_RANGE);
        return KESTO_ERR_BITMAP_RANGE;
      }
      (void)BitmapListUpdateFirstIndex(list, bm.firstIncomplete);
      if (bm.n > 0) (void)BitmapListUpdateInfo(list, bm.bits, bm.n, bm.pieceStart);
      BitmapListNoteReport(list);  // what the overdue buckets miss is known as of now
      KESTO_TRACE("ackmap sid=%08x no=%u first=%u piece=%u bytes=%d held_in_piece=%d final=%d", s->sessionId, v.ackNo,
                  bm.firstIncomplete, static_cast<unsigned>(bm.pieceStart), bm.n,
                  bm.n > 0 ? CountBits(bm.bits, bm.n) : 0, static_cast<int>(bm.final));
      KESTO_LOG(kLogDebug, "Proc ack : bitmap off: %d  length: %d\n", static_cast<int>(bm.pieceStart), bm.n);
      if (bm.final) {
        s->completed.store(true);
        s->state.store(kStateEnded);
        KESTO_LOG(kLogInfo, "%s finished \n", s->fileName);
      }
    }
  }
  if (list && fresh && tailRtt > 0) {
    // Both gaps measured: a receiver that acknowledges faster at the end of
    // the range is followed one gap late, one that slows down at once.
    const int gap = s->ackGaps[1] > 0 ? std::max(s->ackGaps[0], s->ackGaps[1]) : 0;
    BitmapUpdateTailRTMO(list, tailRtt, gap);
  }
  st(s->lastAckNo, v.ackNo);
  return 0;
}

namespace {

void* ackRoutine(void* arg) {
  Session* s = static_cast<Session*>(arg);
  RecvBatch batch(kAckBatch, kAckBuffer);
  if (!batch.Ok()) {
    SessionFail(s, KESTO_ERR_NO_MEMORY);
    return nullptr;
  }
  const int channels = ld(s->channelCount);
  while (s->state.load() != kStateEnded) {
    pollfd pfd[kMaxChannels];
    int idx[kMaxChannels];
    int m = 0;
    for (int i = 0; i < channels; ++i) {
      if (ld(s->channels[i].state) == kChannelHandshaked) {
        pfd[m] = pollfd{s->channels[i].sock, POLLIN, 0};
        idx[m++] = i;
      }
    }
    int pr = poll(pfd, m, 100);
    if (pr < 0) {
      if (errno != EINTR) KESTO_LOG(kLogError, "Ack  select error: %s\n", strerror(errno));
      continue;
    }
    for (int k = 0; pr > 0 && k < m; ++k) {
      if (!(pfd[k].revents & (POLLIN | POLLERR))) continue;
      int i = idx[k];
      Channel& ch = s->channels[i];
      int n = batch.Receive(ch.sock);
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) {
          KESTO_LOG(kLogError, "Recv ack error: %s\n", strerror(errno));
        } else if (errno != ECONNREFUSED) {
          st(ch.state, kChannelFailed);
        }
        continue;
      }
      for (int j = 0; j < n; ++j) {
        const uint8_t* d = batch.Data(j);
        int len = batch.Length(j);
        if (len <= 0) continue;
        if (len >= 2 && IsVersion2(d[0]) && (d[1] & 0x0F) == kTypeHandshake) continue;
        uint32_t now = Now(s);
        int r = processKestoAck(s, d, len, now);
        if (ld(ch.estBandwidth) == 0) st(ch.estBandwidth, kDefaultEstBandwidth);
        if (r != KESTO_ERR_INVALID) st(ch.lastRecvTime, now);
        if (r == KESTO_ERR_SEND) SessionFail(s, KESTO_ERR_SEND);
      }
    }
  }
  return nullptr;
}

}  // namespace

int kesto_sendfile(Session* s) {
  if (pthread_create(&s->ackThread, nullptr, ackRoutine, s) != 0) {
    return finish(s, KESTO_ERR_NO_MEMORY);
  }
  s->ackThreadStarted = true;
  int r = SendFile(s);
  // The final ACK says the server stored the whole file: the FIN ends its
  // session now, not only when this one is closed (a server that waits on
  // its session before the client closes would otherwise sit it out until
  // its receive time-out). Close sends it again; a repeated FIN is ignored.
  if (r == 0 && s->completed.load()) SendClientFin(s);
  return r;
}

}  // namespace kesto::v2
