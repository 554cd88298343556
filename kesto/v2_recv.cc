// Receiving half of a UDP session: accounting and storing each DATA
// datagram, the timer step (window statistics, rate advice, time-outs, ACK
// cycles), the ACK and RST ACK datagrams, completion only after every write
// reached storage, and the client's download loop.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "kesto/checkpoint.h"
#include "kesto/log.h"
#include "kesto/recv_batch.h"
#include "kesto/seqno.h"
#include "kesto/source_addr.h"
#include "kesto/trace.h"
#include "kesto/v2_session.h"

namespace kesto::v2 {
namespace {

constexpr int kConfirmQueueBlocks = 8;  // write queue short enough to drain at completion
constexpr int kDiskCapQueueBlocks = 3999;
constexpr int kRecvBatch = 32;

// Takes the I/O buffer away from the DATA path: a server session's DATA runs
// under the listener's listLock.
IOBuffer* detachBuffer(Session* s) {
  if (s->parent) {
    std::lock_guard<std::mutex> g(s->parent->listLock);
    IOBuffer* b = s->ioBuffer;
    s->ioBuffer = nullptr;
    return b;
  }
  IOBuffer* b = s->ioBuffer;
  s->ioBuffer = nullptr;
  return b;
}

// Drains and closes the buffer; blocks whose write failed count as missing
// again. 0 or KESTO_ERR_WRITE_FAILED.
int closeBuffer(Session* s, IOBuffer* b) {
  std::vector<IOFailedRange> failed;
  int r = DestroyIOBufferReport(b, &failed);
  int bs = ld(s->blockSize);
  for (const IOFailedRange& f : failed) {
    if (!s->bitmapList || f.length <= 0) continue;
    for (int64_t blk = f.offset / bs; blk <= (f.offset + f.length - 1) / bs; ++blk) {
      (void)BitmapListClearBit(s->bitmapList, blk);
    }
  }
  return r;
}

// Every block is held: completes once the data is in storage.
void confirmCompletion(Session* s) {
  if (s->ioBuffer && IOBufferGetWriteListSize(s->ioBuffer) > kConfirmQueueBlocks) return;
  IOBuffer* b = detachBuffer(s);
  if (b && closeBuffer(s, b) != 0) {
    KESTO_LOG(kLogError, "%s: storage write failed at the end\n", s->fileName);
    SessionFail(s, KESTO_ERR_STORAGE);
    return;
  }
  s->completed.store(true);
  KESTO_LOG(kLogDebug, "%s receive finished , 0x%x, %d\n", s->fileName, s->sessionId, 1);
}

constexpr int kMinPathAdvice = 16 * 1024;  // bytes/s: the least share a path is advised

int adviceOf(const Session* s, const PathStat& p) {
  int rate = ld(p.sendRate);
  int cap = PathRateCap(s);
  return (cap > 0 && cap < rate) ? cap : rate;
}

// The figures of one path's finished window.
struct WindowFigures {
  uint32_t elapsed = 0;
  int64_t packets = 0;
  int64_t lost = 0;
  int64_t counted = 0;  // of `packets`, those that arrived while losses were counted
  uint64_t bitsPerSecond = 0;
};

// Closes path c's statistics window: its figures go into the path's ACK
// entry values (twPack, twLoss, bitrate, jitter). Under statsLock.
WindowFigures closePathWindow(PathStat& p, int c, uint32_t now) {
  WindowFigures w;
  w.elapsed = now - ld(p.winStart);
  if (w.elapsed == 0) w.elapsed = 1;
  w.packets = ld(p.rxPackets) - p.basePackets;
  int64_t bytes = ld(p.rxBytes) - p.baseBytes;
  w.lost = ld(p.rxLost) - p.baseLost;
  w.counted = ld(p.rxCounted) - p.baseCounted;
  int64_t jitterSum = ld(p.rxJitterSum) - p.baseJitter;
  p.basePackets += w.packets;
  p.baseCounted += w.counted;
  p.baseBytes += bytes;
  p.baseLost += w.lost;
  p.baseJitter += jitterSum;
  st(p.winStart, now);

  uint64_t tw = static_cast<uint64_t>(bytes) * 8000 / w.elapsed;
  w.bitsPerSecond = tw;
  unsigned old = ld(p.bitrate);
  uint64_t br = tw == 0 ? 0 : old == 0 ? tw : uint64_t{old} * 2 / 5 + tw * 3 / 5;
  st(p.bitrate, br > UINT_MAX ? UINT_MAX : br);
  KESTO_LOG(kLogDebug, "time : %d , %d\n", static_cast<int>(now), static_cast<int>(now - w.elapsed));
  st(p.twPack, w.packets);
  st(p.twLoss, w.lost);
  if (w.packets > 0) st(p.jitter, jitterSum / w.packets);
  int64_t sum = w.packets + w.lost;
  int loss = sum > 0 ? static_cast<int>(w.lost * 1000 / sum) : 0;
  KESTO_LOG(kLogInfo,
            "[%d]rtt : %d; jitter: %d; twPack: %d; twLoss: %d; twBitrate: %u , Sbr: %u, loss: "
            "%d%%\n ",
            c, ld(p.rtt), ld(p.jitter), ld(p.twPack), ld(p.twLoss), static_cast<unsigned>(tw),
            static_cast<unsigned>(ld(p.peerRate)), loss / 10);
  return w;
}

// The shared estimate of the listener's sessions from the peer of `path`,
// or null: only an accepted session that receives, with the delivery
// estimator, shares; a group of paths from another address keeps its own.
// What session `ctx` has received on its paths from its shared peer (any
// thread: the paths' addresses are fixed once active).
int64_t deliveredFromSharedPeer(const void* ctx) {
  const Session* s = static_cast<const Session*>(ctx);
  int64_t bytes = 0;
  for (const PathStat& p : s->paths) {
    if (p.pathState.load(std::memory_order_acquire) != kPathFree &&
        p.peerAddr.sin_addr.s_addr == s->sharedPeer.s_addr) {
      bytes += ld(p.rxBytes);
    }
  }
  return bytes;
}

SharedEstimate* sharedFor(Session* s, int path) {
  if (s->role != kRoleServer || !s->parent || s->originalRateControl) return nullptr;
  const in_addr peer = s->paths[path].peerAddr.sin_addr;
  if (!s->sharedEstimate) {
    s->sharedPeer = peer;  // before the others can read it through the estimate
    s->sharedEstimate = JoinSharedEstimate(s->parent, peer);
    if (s->sharedEstimate) SharedTrackDelivered(s->sharedEstimate, s->sessionId, deliveredFromSharedPeer, s);
  }
  return s->sharedEstimate && s->sharedPeer.s_addr == peer.s_addr ? s->sharedEstimate : nullptr;
}

// The monotonic clock the members of a shared estimate have in common:
// epoch ms (mod 2^32) of the session time `now`.
uint32_t commonClock(const Session* s, uint32_t now) { return now + TimeJiffiesAt(s->clockBase, nullptr); }

// One finished window of the paths that share a bottleneck (members[0], the
// lowest, owns the group's estimator, unless the session shares the
// estimate of its listener's sessions from that peer): their sums make one
// sample, and each path is advised an even share of the estimate. Under
// statsLock.
void closeGroupWindow(Session* s, const int* members, int count, uint32_t now, int queueMs) {
  int64_t recvRate = 0;  // bytes/s
  int64_t packets = 0;
  int64_t counted = 0;
  int64_t lost = 0;
  int64_t rateTags = 0;
  uint32_t longest = 0;
  int active = 0;
  for (int i = 0; i < count; ++i) {
    PathStat& p = s->paths[members[i]];
    if (p.pathState.load(std::memory_order_acquire) == kPathActive) ++active;
    if (ld(p.winStart) == 0) continue;  // nothing arrived on it yet
    WindowFigures w = closePathWindow(p, members[i], now);
    recvRate += static_cast<int64_t>(w.bitsPerSecond / 8);
    packets += w.packets;
    counted += w.counted;
    lost += w.lost;
    rateTags += ld(p.peerRate);
    if (w.elapsed > longest) longest = w.elapsed;
  }
  if (active == 0) active = 1;
  const int leader = members[0];
  Bwe* e = s->paths[leader].estimator;
  SharedEstimate* shared = sharedFor(s, leader);
  // The window's loss for the session's own estimator: its losses over the
  // datagrams that arrived while they were counted. A shared estimate (and
  // an original estimator) takes every datagram, as its ramp is judged by
  // what arrived over the common interval since its last run, which
  // includes the round trip at the old rate.
  const int64_t lossPackets = shared || (e && e->original) ? packets : counted;
  int64_t ebwBefore = e ? e->ebw : 0;
  int64_t ebwAfter = 0;
  int state = e ? e->state : -1;
  int subState = e ? e->subState : -1;
  int sharing = 0;
  const int sbr = rateTags > INT_MAX ? INT_MAX : static_cast<int>(rateTags);
  int64_t ebw = 0;
  int64_t sharedShare = -1;
  if (shared) {
    SharedWindow w;
    w.paths = active;
    w.recvRate = recvRate;
    w.packets = lossPackets;
    w.lost = lost;
    w.rateTags = rateTags;
    w.queueMs = queueMs;
    w.rttMs = ld(s->paths[leader].rtt);
    w.fairShare = s->fairShare;
    SharedAdvice a =
        SharedEstimateWindow(shared, s->sessionId, w, commonClock(s, now), ld(s->paths[leader].statWindow));
    sharedShare = a.share;
    ebw = a.share * active;
    ebwBefore = a.ebwBefore;
    ebwAfter = a.ebwAfter;
    state = a.state;
    subState = a.subState;
    sharing = a.members;
  } else {
    StatSample sample;
    if (e && MakeStatSample(Now(s), recvRate, lossPackets > INT_MAX ? INT_MAX : static_cast<int>(lossPackets),
                            lost > INT_MAX ? INT_MAX : static_cast<int>(lost), sbr, &sample)) {
      sample.queueMs = queueMs;
      e->rttMs = ld(s->paths[leader].rtt);
      PushStatSample(e, sample);
      EstimateBandwidth(e);
    }
    ebw = e ? BweEstimate(e) : 0;
    ebwAfter = e ? e->ebw : 0;
    state = e ? e->state : -1;
    subState = e ? e->subState : -1;
  }
  if (state == kBweBalancing) s->foundLink.store(true);
  if (ebw > INT_MAX) ebw = INT_MAX;
  if (ebw < 0) ebw = 0;
  bool advise = !(shared && sharedShare < 0);  // a shared estimate that has not run yet keeps the advice
  if (advise && s->ioBuffer && IOBufferGetWriteListSize(s->ioBuffer) > kDiskCapQueueBlocks && state == kBweBalancing) {
    // Storage is behind: the group is held to the write speed, or keeps
    // its advice when storage keeps up with the estimate.
    int w = static_cast<int>(IOBufferGetWriteSpeed(s->ioBuffer));
    advise = w < ebw;
    if (advise) {
      ebw = w;
      sharedShare = -1;
      KESTO_LOG(kLogWarning, "IO speed too slow : %d Bps\n", w);
      if (s->notifier) s->notifier(s, KESTO_EVENT_IO_SLOW, &w, s->notifierData);
    }
  }
  if (advise) {
    // One path takes the estimate as it is; a share never falls to 0 (which
    // the sender ignores) or below the floor.
    int64_t share = sharedShare >= 0 ? sharedShare : ebw;
    if (sharedShare < 0 && count > 1) share = std::max<int64_t>(ebw / active, kMinPathAdvice);
    // A change of a tenth or more goes out now, not at the next ACK cycle:
    // every 200 ms above the link fills its queue further, and each step of
    // the ramp waits for the last.
    const int64_t before = ld(s->paths[leader].sendRate);
    if (share < before * 9 / 10 || share > before * 11 / 10) s->nextAckTime = now;
    for (int i = 0; i < count; ++i) {
      st(s->paths[members[i]].sendRate, share);
      st(s->paths[members[i]].keepWindowTag, 0);
    }
    if (shared) s->sharedEbwAdvised = sharedShare >= 0 ? ebwAfter : -1;
  }
  if (TraceOn()) {
    // Read without the estimator's lock: this thread is its only writer
    // (a shared estimate's figures came back with its advice).
    int64_t sum = lossPackets + lost;
    int loss = sum > 0 ? static_cast<int>(lost * 1000 / sum) : 0;
    TraceWrite(
        "est sid=%08x path=%d paths=%d win_ms=%u pkts=%lld lost=%lld loss=%d rx_Bps=%lld "
        "sent_Bps=%lld sbr_Bps=%d state=%d sub=%d desc=%d ebw=%lld->%lld maxrxr=%lld "
        "advise_Bps=%d queue_ms=%d sessions=%d counted=%lld",
        s->sessionId, leader, count, longest, static_cast<long long>(packets), static_cast<long long>(lost), loss,
        static_cast<long long>(recvRate),
        static_cast<long long>(sum > 0 && loss < 1000 ? recvRate * 1000 / (1000 - loss) : 0), sbr, state, subState,
        e && !shared ? static_cast<int>(e->descending) : 0, static_cast<long long>(ebwBefore),
        static_cast<long long>(ebwAfter), static_cast<long long>(e && !shared ? e->maxRxr : 0),
        adviceOf(s, s->paths[leader]), queueMs, shared ? sharing : 1, static_cast<long long>(lossPackets));
  }
}

// The queue path p's datagrams met: the quickest transit of each slot (at
// least kQueueSlotMs of timer passes) above the lowest seen. A pass that saw
// no datagram keeps the last. The first two slots with data set no floor: a
// link whose jitter keeps the order of datagrams lets its very first ones
// through quicker than any steady stream, which would read as a queue ever
// after. The standing queue is the lowest slot of the last
// kStandingQueueMs: a queue that stays, where one slot's reading also holds
// a late wake-up of the receiving host or a short burst of delay. While a
// server's estimate ramps (Session::quickPasses) its slots last
// kQuickSlotMs once they hold kQuickSlotDatagrams, else kQuickSlowSlotMs
// (a path with few datagrams keeps the slots its timer's 100 ms passes
// gave it): its datagrams carry the kernel's arrival stamps, and a step
// above the link fills a one-RTT queue within 80 ms. Under statsLock.
constexpr int kTransitPassesSkipped = 2;
constexpr uint32_t kQueueSlotMs = 50;
constexpr uint32_t kQuickSlotMs = 20;
constexpr int64_t kQuickSlotDatagrams = 32;
constexpr uint32_t kQuickSlowSlotMs = 100;
constexpr uint32_t kStandingQueueMs = 200;
constexpr int kRecentSlots = kPathRecentSlots;

void takeQueueDelay(PathStat& p, uint32_t now, bool quick) {
  const int32_t t = p.tickMinTransit.exchange(INT32_MAX, std::memory_order_relaxed);
  if (t != INT32_MAX) p.slotLow = std::min(p.slotLow, t);
  // The queue watch saw the datagrams stand above the limit: the slot
  // closes on them (what came before they rose is not the queue now).
  const int32_t watched = p.watchLow.exchange(INT32_MAX, std::memory_order_relaxed);
  const uint32_t age = now - p.slotStart;
  const int64_t packets = ld(p.rxPackets);
  const bool due = quick ? watched != INT32_MAX || age >= kQuickSlowSlotMs ||
                               (age >= kQuickSlotMs && packets - p.slotPackets >= kQuickSlotDatagrams)
                         : age >= kQueueSlotMs;
  if (p.slotStarted && !due) return;
  p.slotStarted = true;
  p.slotStart = now;
  p.slotPackets = packets;
  if (quick && watched != INT32_MAX) p.slotLow = watched;
  const int32_t low = p.slotLow;
  if (low == INT32_MAX) return;  // no datagram in the slot
  p.slotLow = INT32_MAX;
  if (++p.transitPasses <= kTransitPassesSkipped) return;
  if (p.transitPasses == kTransitPassesSkipped + 1 || low - p.baseTransit < 0) p.baseTransit = low;
  p.queueMs = low - p.baseTransit;
  p.recentLow[p.recentNext] = low;
  p.recentEnd[p.recentNext] = now;
  p.recentNext = (p.recentNext + 1) % kRecentSlots;
  int32_t standing = low;
  for (int i = 0; i < kRecentSlots && i < p.transitPasses - kTransitPassesSkipped; ++i) {
    if (static_cast<uint32_t>(now - p.recentEnd[i]) <= kStandingQueueMs) standing = std::min(standing, p.recentLow[i]);
  }
  p.standingMs = standing - p.baseTransit;
}

// A receiving server session reads its even share of what its listener's
// sessions receive this often (ListenerFairShare takes listLock, which the
// DATA thread holds for every datagram).
constexpr uint32_t kFairShareEveryMs = 500;

// A session that received DATA within this long counts as receiving for its
// shared estimate.
constexpr uint32_t kStillReceivingMs = 1000;

// A server looks at the length and the loss of its windows so far this
// often (closeDueWindows).
constexpr uint32_t kLossCheckMs = 100;

// Whether an estimate of s that has run ramps (the timer's next passes come
// quicker, Session::quickPasses), and each path's queue watch
// (PathStat::watchAbove) at the queue its window closes on. Not before its
// first run: sessions that start together burst into the queue at first,
// and quicker slots read that as the link's. Not in the steady state's
// probes: they read a drifting delay or a host's wake-up as a queue as
// often as they are looked at, and a single session at 50 ms and with a
// delay drifting 20 ms came 1-2 Mbit/s below main. Not beside sessions from
// other addresses (Session::beside): there a session that started later
// took its lowest transit on the queue the others keep and reads none, and
// quicker readings end only the others' ramps on it. They gained nothing
// there, and one run of five gave one session 27.8 Mbit/s and the others
// 5.2 (main too, once in eleven runs). Under statsLock.
void watchWhileRamping(Session* s) {
  bool any = false;
  for (int c = 0; c < kMaxChannels; ++c) {
    PathStat& p = s->paths[c];
    int limit = -1;
    if (!s->beside && ld(p.statWindow) > 0 && p.pathState.load(std::memory_order_acquire) != kPathFree) {
      if (SharedEstimate* shared = sharedFor(s, c)) {
        if (SharedRan(shared)) limit = SharedRampQueueLimitMs(shared);
      } else if (p.estimator && p.estimator->count > 0) {
        limit = BweRampQueueLimitMs(p.estimator);
      }
    }
    any = any || limit >= 0;
    const bool watch = s->role == kRoleServer && limit >= 0 && p.transitPasses > kTransitPassesSkipped;
    p.watchAbove.store(watch ? p.baseTransit + limit : INT32_MAX, std::memory_order_relaxed);
  }
  s->quickPasses = any;
}

// Closes the windows that are due: the paths that share a bottleneck close
// together once the earliest of their windows has run its length. Under
// statsLock.
void closeDueWindows(Session* s, uint32_t now) {
  bool grouped[kMaxChannels] = {};
  // A pass of the quicker ones looks at the length and the loss only once
  // per kLossCheckMs (see below).
  const bool quick = s->role == kRoleServer && s->quickPasses;
  const bool lossCheck = !quick || static_cast<int32_t>(now - s->lossCheckAt) >= 0;
  if (lossCheck) s->lossCheckAt = now + kLossCheckMs;
  for (int c = 0; c < kMaxChannels; ++c) {
    if (grouped[c]) continue;
    PathStat& p = s->paths[c];
    const int window = ld(p.statWindow);
    if (window <= 0 || p.pathState.load(std::memory_order_acquire) == kPathFree) continue;
    int members[kMaxChannels];
    int count = 0;
    int32_t longest = -1;
    int64_t packets = 0;  // of the group's windows so far (its own estimator: those counted)
    int64_t lost = 0;
    int queue = -1;  // ms: the longest queue of the group's paths
    SharedEstimate* shared = sharedFor(s, c);
    const bool probing = shared ? SharedProbing(shared) : BweProbing(p.estimator);
    for (int j = c; j < kMaxChannels; ++j) {
      PathStat& q = s->paths[j];
      if (grouped[j] || ld(q.statWindow) <= 0 || q.pathState.load(std::memory_order_acquire) == kPathFree ||
          !SameBottleneck(s, c, j)) {
        continue;
      }
      grouped[j] = true;
      members[count++] = j;
      uint32_t start = ld(q.winStart);
      if (start != 0 && static_cast<int32_t>(now - start) > longest) {
        longest = static_cast<int32_t>(now - start);
      }
      if (start != 0) {
        packets += shared ? ld(q.rxPackets) - q.basePackets : ld(q.rxCounted) - q.baseCounted;
        lost += ld(q.rxLost) - q.baseLost;
        // The ramp and a probe close their window on the first slot that
        // shows a queue (it may be filling fast); the steady state judges
        // the queue that stands.
        queue = std::max(queue, probing ? q.queueMs : q.standingMs);
      }
    }
    if (shared && !(s->ioBuffer && IOBufferGetWriteListSize(s->ioBuffer) > kDiskCapQueueBlocks)) {
      // A session joined or left the shared estimate: the new shares go out
      // now, before a window runs above the link (unless storage holds this
      // session to its write speed).
      int active = 0;
      for (int i = 0; i < count; ++i) {
        if (s->paths[members[i]].pathState.load(std::memory_order_acquire) == kPathActive) ++active;
      }
      if (static_cast<uint32_t>(now - ld(s->lastRecvTime)) < kStillReceivingMs) {
        SharedStillReceiving(shared, s->sessionId, commonClock(s, now));
      }
      int64_t estimate = -1;
      int64_t share =
          SharedShareNow(shared, s->sessionId, std::max(active, 1), commonClock(s, now), ld(s->initialRate), &estimate);
      // Before the estimate ran, no more than the session's start share.
      if (share > 0 && s->startShare > 0 && !SharedRan(shared)) share = std::min(share, s->startShare);
      const int64_t before = ld(p.sendRate);
      if (share > 0 && (share < before * 9 / 10 || share > before * 11 / 10 || before == 0)) {
        // Only the members changed (the estimate is the one the last share
        // was of): the sender's tag of the new share keeps the window
        // running. The shared estimator judges what arrived since its last
        // run, whoever sent it; a window restarted at each new share never
        // closed while sessions joined or ended a second apart, and the
        // estimate went unjudged for seconds (it could not probe up to a
        // link it left a tenth of unused).
        const bool membersOnly = estimate >= 0 && estimate == s->sharedEbwAdvised;
        for (int i = 0; i < count; ++i) {
          st(s->paths[members[i]].sendRate, share);
          st(s->paths[members[i]].keepWindowTag, membersOnly ? static_cast<int>(std::min<int64_t>(share, INT_MAX)) : 0);
        }
        s->sharedEbwAdvised = estimate;
        s->nextAckTime = now;
      }
    }
    if (longest < 0) continue;
    // The estimator may want a shorter window (while it ramps), or this one
    // closed at once when it already shows a send rate above the link. A
    // server's quicker passes look at the queue alone; its window's length
    // and its loss so far count once per kLossCheckMs, as they did before
    // the passes came quicker: the more often a window's loss is looked at,
    // and the shorter the ramp's windows, the likelier one finds the link's
    // own random loss above its margin (at 3 % one way, ramps ended on 80 ms
    // of datagrams at two thirds of the link).
    if (!lossCheck) {
      packets = lost = 0;
      longest = 0;
    }
    const Bwe* e = p.estimator;
    const bool due =
        shared ? SharedWindowDue(shared, static_cast<uint32_t>(longest), window, ld(p.rtt), packets, lost, queue)
               : static_cast<uint32_t>(longest) >= BweWindowMs(e, window, ld(p.rtt)) ||
                     BweRampOverLink(e, packets, lost) || BweRampQueued(e, queue);
    if (due) closeGroupWindow(s, members, count, now, queue);
  }
  watchWhileRamping(s);
}

// The first advice of a server session that receives (AdviseNow): `start`
// bytes/s in all (ListenerStartShare) over its active paths, or the share
// of its peer's shared estimate once that ran (before, no more than it).
// A path whose own estimator has advised keeps that. Under statsLock.
void applyStartShare(Session* s, int64_t start, uint32_t now) {
  int active = 0;
  for (const PathStat& p : s->paths) {
    if (p.pathState.load(std::memory_order_acquire) == kPathActive) ++active;
  }
  if (active == 0 || start <= 0) return;
  const int64_t previous = s->startShare;
  int64_t share = std::max<int64_t>(start / active, kMinPathAdvice);
  s->startShare = share;
  for (int c = 0; c < kMaxChannels; ++c) {
    PathStat& p = s->paths[c];
    if (p.pathState.load(std::memory_order_acquire) != kPathActive) continue;
    int64_t mine = share;
    if (SharedEstimate* shared = sharedFor(s, c)) {
      int64_t estimate = -1;
      const int64_t sh =
          SharedShareNow(shared, s->sessionId, active, commonClock(s, now), ld(s->initialRate), &estimate);
      if (sh > 0) mine = SharedRan(shared) ? sh : std::min(share, sh);
      // A share of the estimate: the next one only the members change
      // keeps the window (closeDueWindows).
      s->sharedEbwAdvised = sh > 0 && SharedRan(shared) ? estimate : -1;
    } else if (ld(p.sendRate) != 0 && ld(p.sendRate) != previous) {
      continue;  // its estimator has advised
    }
    st(p.sendRate, std::min<int64_t>(mine, INT_MAX));
    KESTO_TRACE("start sid=%08x path=%d paths=%d start_Bps=%lld advise_Bps=%d", s->sessionId, c, active,
                static_cast<long long>(start), adviceOf(s, p));
  }
}

// The session starts beside others that fill the link (ListenerStartShare):
// the first ramp of its peer's shared estimate ends on its first excess
// loss. Under statsLock.
void startIntoLoad(Session* s) {
  for (int c = 0; c < kMaxChannels; ++c) {
    if (s->paths[c].pathState.load(std::memory_order_acquire) != kPathActive) continue;
    if (SharedEstimate* shared = sharedFor(s, c)) {
      SharedStartsIntoLoad(shared);
      KESTO_TRACE("intoload sid=%08x", s->sessionId);
    }
    return;
  }
}

// A session from another address started at the listener at `level`
// bytes/s (siblingStarted; 0: none since the last pass): the shared estimate
// of this session's peer, in its first ramp, comes down to as much for each
// of its members, or before its first run this session's start share does.
// Sessions that start together then ramp from even rates. A level told
// before the first run stays pending until that run: the run doubles what
// the sender sent, which was still its old share when the ACK that lowered
// it was lost, and the ramp comes down to twice the level. Under statsLock.
void rampBesideNewcomer(Session* s, int64_t level, uint32_t now) {
  int active = 0;
  SharedEstimate* shared = nullptr;
  for (int c = 0; c < kMaxChannels; ++c) {
    if (s->paths[c].pathState.load(std::memory_order_acquire) != kPathActive) continue;
    ++active;
    if (!shared) shared = sharedFor(s, c);
  }
  if (!shared) return;
  if (SharedRan(shared)) {
    int64_t at = level;
    if (s->besidePending > 0) at = at > 0 ? std::min(at, 2 * s->besidePending) : 2 * s->besidePending;
    s->besidePending = 0;
    if (at > 0 && SharedFirstRampAtMost(shared, at, commonClock(s, now))) {
      s->nextAckTime = now;  // the lower shares go out at this pass (closeDueWindows)
      KESTO_TRACE("beside sid=%08x level_Bps=%lld ran=1", s->sessionId, static_cast<long long>(at));
    }
    return;
  }
  if (level <= 0 || s->startShare <= 0) return;
  s->besidePending = s->besidePending > 0 ? std::min(s->besidePending, level) : level;
  const int64_t perPath = std::min<int64_t>(std::max<int64_t>(level / active, kMinPathAdvice), INT_MAX);
  if (s->startShare <= perPath) return;
  s->startShare = perPath;
  for (PathStat& p : s->paths) {
    if (p.pathState.load(std::memory_order_acquire) == kPathActive && ld(p.sendRate) > perPath) {
      st(p.sendRate, perPath);
    }
  }
  s->nextAckTime = now;
  KESTO_TRACE("beside sid=%08x level_Bps=%lld ran=0", s->sessionId, static_cast<long long>(level));
}

// Another receiving session of the listener ended (siblingLeft): every
// estimate of this session ramps again from where it is, as capacity the
// other held may have come free at a bottleneck they shared. Under
// statsLock.
void lookForFreedCapacity(Session* s) {
  SharedEstimate* done = nullptr;
  for (int c = 0; c < kMaxChannels; ++c) {
    PathStat& p = s->paths[c];
    if (p.pathState.load(std::memory_order_acquire) != kPathActive) continue;
    if (SharedEstimate* shared = sharedFor(s, c)) {
      if (shared != done) SharedRampAgain(shared);
      done = shared;
    } else {
      BweRampAgain(p.estimator);
    }
  }
}

// Sends one ACK cycle to every active path (server) or on every channel.
void sendAcks(Session* s, uint8_t* area, const int* lengths, int n) {
  if (s->role == kRoleServer) {
    for (int c = 0; c < kMaxChannels; ++c) {
      PathStat& p = s->paths[c];
      if (p.pathState.load(std::memory_order_acquire) != kPathActive) continue;
      for (int i = 0; i < n; ++i) {
        ssize_t r;
        {
          std::lock_guard<std::mutex> g(s->parent ? s->parent->sendLock : s->sendLock);
          r = SendToFrom(s->sock, area + static_cast<size_t>(i) * s->payloadSize, static_cast<size_t>(lengths[i]),
                         MSG_DONTWAIT, p.peerAddr, p.localAddr);
        }
        if (r < 0 && errno != EAGAIN) {
          KESTO_LOG(kLogError, "Send Ack error: %s\n", strerror(errno));
          p.pathState.store(kPathFailed, std::memory_order_release);
          s->error.store(KESTO_ERR_SEND);
          break;
        }
      }
    }
    return;
  }
  int channels = ld(s->channelCount);
  for (int c = 0; c < channels; ++c) {
    Channel& ch = s->channels[c];
    if (ld(ch.state) != kChannelHandshaked) continue;
    for (int i = 0; i < n; ++i) {
      ssize_t r = send(ch.sock, area + static_cast<size_t>(i) * s->payloadSize, lengths[i], MSG_DONTWAIT);
      // ECONNREFUSED reports an ICMP answer to an earlier datagram; a server
      // that went away shows as the receive time-out.
      if (r < 0 && errno != EAGAIN && errno != ECONNREFUSED) {
        KESTO_LOG(kLogError, "Send ack error , broken pipe\n");
        s->paths[c].pathState.store(kPathFailed, std::memory_order_release);
        s->error.store(KESTO_ERR_SEND);
        break;
      }
    }
  }
}

}  // namespace

bool EnsureAckArea(Session* s) {
  if (!s->ackArea) {
    s->ackArea = new (std::nothrow) uint8_t[static_cast<size_t>(kAckPiecesMax) * s->payloadSize];
  }
  return s->ackArea != nullptr;
}

int generateRstAck(Session* s, uint8_t* buf, uint32_t now) {
  uint16_t no = ld(s->ackSeq);
  int n = EncodeAckHead(s->sessionId, now, no, s->encryptionType != 0, true, buf);
  std::lock_guard<std::mutex> g(s->ackRingLock);
  appendAckRec(&s->ackRing, no, now);
  return n;
}

int generateKestoAck(Session* s, bool complete, uint8_t* area, int* lengths, int maxCount, uint32_t now) {
  BitmapList* list = s->bitmapList;
  uint8_t* copy = nullptr;
  int64_t first = 0;
  int n = 0;
  if (!complete && list) n = BitmapListGetValidBitmap(list, &copy, &first);
  if (n == 0) first = list ? BitmapListGetFirstBitIndex(list) : 0;
  if (n > 0) {
    KESTO_LOG(kLogDebug, "Generate ACK : valid bitmap data length %d, offset: %u\n", n, static_cast<unsigned>(first));
  }
  const int piece = s->ackBitmapBytes;
  int pieces = n > 0 ? (n - 1) / piece + 1 : 1;
  int count = pieces < maxCount ? pieces : maxCount;
  uint16_t no = ld(s->ackSeq);
  for (int i = 0; i < count; ++i) {
    uint8_t* p = area + static_cast<size_t>(i) * s->payloadSize;
    int pos = EncodeAckHead(s->sessionId, now, no, s->encryptionType != 0, false, p);
    for (int c = 0; c < kMaxChannels; ++c) {
      PathStat& ps = s->paths[c];
      if (ps.pathState.load(std::memory_order_acquire) != kPathActive) continue;
      AckPathValues v;
      v.channel = c;
      v.rtt = static_cast<uint16_t>(ld(ps.rtt));
      v.jitter = static_cast<uint16_t>(ld(ps.jitter));
      v.highSeq = ld(ps.highSeq);
      v.twPack = static_cast<uint32_t>(ld(ps.twPack));
      v.twLoss = static_cast<uint32_t>(ld(ps.twLoss));
      v.bitrate = ld(ps.bitrate);
      v.rate = static_cast<uint32_t>(adviceOf(s, ps));
      KESTO_LOG(kLogDebug, "[%d , %d]SBR %d\n", c, i, static_cast<int>(v.rate));
      pos += EncodeAckPath(v, p + pos);
    }
    int start = i * piece;
    int len = n - start < piece ? n - start : piece;
    if (len < 0) len = 0;
    pos +=
        EncodeAckBitmap(complete, static_cast<uint32_t>(first), static_cast<uint32_t>(first + int64_t{8} * piece * i),
                        copy ? copy + start : nullptr, len, p + pos);
    lengths[i] = pos;
  }
  delete[] copy;
  return count;
}

namespace {

// The queue watch (PathStat::watchAbove): a run of datagrams above it that
// spans this long and holds this many is a queue that stands, not one
// datagram's late sending or a burst that went ahead of the others.
constexpr uint32_t kQueueWatchSpanMs = 10;
constexpr int kQueueWatchDatagrams = 16;

// DATA thread.
void watchQueue(Session* s, PathStat& p, int32_t transit, uint32_t now) {
  if (transit <= p.watchAbove.load(std::memory_order_relaxed)) {
    p.watchCount = 0;
    return;
  }
  if (p.watchCount++ == 0) {
    p.watchSince = now;
    p.watchSpanLow = transit;
    return;
  }
  p.watchSpanLow = std::min(p.watchSpanLow, transit);
  if (p.watchCount < kQueueWatchDatagrams || static_cast<uint32_t>(now - p.watchSince) < kQueueWatchSpanMs) return;
  p.watchLow.store(p.watchSpanLow, std::memory_order_relaxed);
  p.watchCount = 0;
  WatchedQueueNow(s);
}

}  // namespace

int kesto_processPacket(Session* s, Packet* pk, uint8_t* payload) {
  const Header& h = pk->header;
  BitmapList* list = s->bitmapList;
  const int len = pk->length;
  const int bs = ld(s->blockSize);
  const int64_t size = ld(s->fileSize);
  const int64_t block = h.blockNumber;
  if (h.channel != h.path || !list || bs <= 0) return KESTO_ERR_MALFORMED;
  int64_t bit = block - list->firstBlock;
  if (bit < 0 || bit >= static_cast<int64_t>(list->totalBits)) return KESTO_ERR_MALFORMED;
  int64_t want = (block + 1) * bs >= size ? size - block * bs : bs;
  if (len != want) return KESTO_ERR_MALFORMED;

  const uint32_t now = pk->arrival;
  PathStat& p = s->paths[h.path];
  bump(p.rxPackets, 1);
  bump(p.rxBytes, len);
  st(s->lastRecvTime, now);
  if (ld(p.peerRate) != static_cast<int>(h.rateTag)) {
    std::lock_guard<std::mutex> g(s->statsLock);
    const int keep = ld(p.keepWindowTag);
    st(p.peerRate, h.rateTag);
    st(p.keepWindowTag, 0);
    // A new share of an unchanged shared estimate: the window runs on.
    // Any other change of the sender's rate restarts it with this datagram.
    if (keep == 0 || static_cast<int>(h.rateTag) != keep) {
      st(p.winStart, now);
      p.basePackets = ld(p.rxPackets) - 1;
      p.baseBytes = ld(p.rxBytes) - len;
      p.baseLost = ld(p.rxLost);
      p.baseCounted = ld(p.rxCounted);
      p.lossRestartPending = true;
      p.lossRestartAt = now + static_cast<uint32_t>(std::max(ld(p.rtt), 0));
    }
  }
  int d = 0;
  if (p.lastArrival != 0) {
    d = static_cast<int>(now - p.lastArrival) + static_cast<int>(p.lastPeerStamp - h.sendTime);
  }
  {
    // Only a new minimum is written (rarely), so the timer's exchange is
    // never overwritten with a transit of the pass before.
    const int32_t transit = static_cast<int32_t>(now - h.sendTime);
    int32_t low = p.tickMinTransit.load(std::memory_order_relaxed);
    while (transit < low && !p.tickMinTransit.compare_exchange_weak(low, transit, std::memory_order_relaxed)) {
    }
    watchQueue(s, p, transit, now);
  }
  if (h.echoFresh) {
    uint32_t sent = 0;
    int r;
    {
      std::lock_guard<std::mutex> g(s->ackRingLock);
      r = getAckSendTime(&s->ackRing, h.echoAck, &sent);
    }
    if (r == 0) st(p.rtt, static_cast<int>(now - sent));
  }
  p.lastArrival = now;
  p.lastPeerStamp = h.sendTime;
  bump(p.rxJitterSum, std::abs(d));

  if (p.lossRestartPending && static_cast<int32_t>(now - p.lossRestartAt) >= 0) {
    p.lossRestartPending = false;  // one RTT at the new rate: its losses count from here
  }
  const uint16_t seq = h.channelSeq;
  const uint16_t high = ld(p.highSeq);
  if (seqnoCompare(seq, seqnoNext(high)) > 0) {
    int gap = seq >= high ? seq - high - 1 : seq - high + 65535;
    if (!p.lossRestartPending) bump(p.rxLost, gap);
    bump(s->lostTotal, gap);
  }
  if (seqnoCompare(seq, high) > 0) st(p.highSeq, seq);
  if (!p.lossRestartPending) bump(p.rxCounted, 1);

  // Storage.
  bool reachedEnd = false;
  if (BitmapListSetBit(list, block, &reachedEnd)) {
    if (reachedEnd) AckTailNow(s);
    IOBuffer* io = s->ioBuffer;
    int r = io ? 0 : KESTO_ERR_WRITE_FAILED;
    if (r == 0 && PrepareCipher(s, kEvpDecrypt) != 0) r = KESTO_ERR_NO_MEMORY;
    if (r == 0 && PayloadCipherApply(&s->cipher, payload, len, payload) < 0) r = KESTO_ERR_NO_MEMORY;
    if (r == 0) r = IOBufferWriteAt(io, block * bs, payload, len);
    if (r < 0) {
      (void)BitmapListClearBit(list, block);
      SessionFail(s, r == KESTO_ERR_WRITE_FAILED ? KESTO_ERR_STORAGE : KESTO_ERR_NO_MEMORY);
    } else {
      bump(s->totalPayload, len);
    }
  }
  bump(s->totalTraffic, len);
  return 0;
}

namespace {

// A completed download's wait for its sender's FIN (one datagram per path,
// which the link may lose). The sender stops at the first final ACK it
// hears, and every DATA it sends before that is answered with one; so once
// several final ACK cycles have gone out since the last DATA and the sender
// has been quiet for two round trips, it has heard one: the session ends
// as the FIN would have ended it. Without an RTT measured, a second.
constexpr int kFinalAcksBeforeQuietEnd = 4;
constexpr uint32_t kCompletedQuietMinMs = 100;
constexpr uint32_t kCompletedQuietNoRttMs = 1000;

int longestRtt(const Session* s) {
  int rtt = 0;
  for (const PathStat& p : s->paths) {
    if (p.pathState.load(std::memory_order_acquire) == kPathActive) rtt = std::max(rtt, ld(p.rtt));
  }
  return rtt;
}

bool senderHeardCompletion(const Session* s, uint32_t quiet) {
  if (s->finalAcksSinceData < kFinalAcksBeforeQuietEnd) return false;
  const int rtt = longestRtt(s);
  const uint32_t wait =
      rtt > 0 ? std::max(kCompletedQuietMinMs, 2 * static_cast<uint32_t>(rtt)) : kCompletedQuietNoRttMs;
  return quiet > wait;
}

}  // namespace

int kesto_checkTimersAt(Session* s, uint32_t now) {
  // An advice asked for at acceptance or at the first DATA goes out now,
  // also before any DATA (ListenerStartShare takes listLock: not under
  // statsLock).
  // Only an upload is asked (direction is the listener thread's to write).
  const bool advise = s->adviseNow.exchange(false) && s->role == kRoleServer;
  bool intoLoad = false;
  const int64_t start = advise ? ListenerStartShare(s, &intoLoad) : 0;
  if (start > 0) TellSiblingsStarted(s, start);
  if (s->role == kRoleServer && s->parent &&
      (!s->fairShareSet || static_cast<uint32_t>(now - s->fairShareAt) >= kFairShareEveryMs)) {
    s->fairShare = ListenerFairShare(s);
    s->beside = ListenerReceivesBeside(s);
    s->fairShareAt = now;
    s->fairShareSet = true;
  }
  {
    std::lock_guard<std::mutex> g(s->statsLock);
    const bool quick = s->role == kRoleServer && s->quickPasses;
    for (PathStat& p : s->paths) takeQueueDelay(p, now, quick);
    if (advise) {
      applyStartShare(s, start, now);
      s->nextAckTime = now;
      if (intoLoad) startIntoLoad(s);
    }
    if (s->siblingLeft.exchange(false)) lookForFreedCapacity(s);
    const int64_t level = s->siblingStarted.exchange(0);
    if (level > 0) s->beside = true;
    if (level > 0 || s->besidePending > 0) rampBesideNewcomer(s, level, now);
    closeDueWindows(s, now);
  }
  // A receiver that holds every block but has not yet seen it all reach
  // storage waits on its own storage, not on the peer (whose sender has
  // nothing left to send and is kept alive by the ACKs): no DATA is then no
  // reason to give up. Once completed, the peer's FIN ends the session, and
  // when that FIN is lost a client ends once the sender has had its final
  // ACKs (senderHeardCompletion); the session still succeeds.
  const bool draining = !s->completed.load() && s->bitmapList && BitmapListCheckCompleted(s->bitmapList);
  uint32_t last = ld(s->lastRecvTime);
  if (s->role == kRoleClient && s->completed.load() && s->state.load() != kStateEnded && last < now &&
      senderHeardCompletion(s, now - last)) {
    s->state.store(kStateEnded);
    KESTO_LOG(kLogInfo, "%s received; no DATA for %u ms since: ended without FIN\n", s->fileName, now - last);
  }
  if (!draining && last < now && now - last > kIdleTimeoutMs && s->state.load() != kStateEnded) {
    SessionFail(s, KESTO_ERR_TIMEOUT);
    KESTO_LOG(kLogWarning, "Receive timeout, connection interupt [%s]\n", s->fileName);
  }
  if (s->state.load() == kStateTransferring) PeriodicCheckpointAt(s, now);
  // Accepted, no DATA yet: the advice goes out all the same.
  const bool early = advise && s->state.load() == kStateIdle;
  if (s->tailAckNow.exchange(false)) s->nextAckTime = now;
  if (!early && (s->state.load() != kStateTransferring || static_cast<int32_t>(now - s->nextAckTime) < 0)) {
    return 0;
  }
  if (!early && !s->completed.load() && s->bitmapList && BitmapListCheckCompleted(s->bitmapList)) {
    confirmCompletion(s);
    if (s->state.load() != kStateTransferring) return 0;
  }
  bool complete = s->completed.load();
  int lengths[kAckPiecesMax];
  if (!EnsureAckArea(s)) return 0;
  uint16_t no = ld(s->ackSeq);
  int n = generateKestoAck(s, complete, s->ackArea, lengths, kAckPiecesMax, now);
  sendAcks(s, s->ackArea, lengths, n);
  KESTO_TRACE("ackcycle sid=%08x no=%u datagrams=%d since_ms=%d complete=%d", s->sessionId, no, n,
              s->nextAckTime == 0 ? -1 : static_cast<int>(now - (s->nextAckTime - kAckIntervalMs)),
              static_cast<int>(complete));
  {
    std::lock_guard<std::mutex> g(s->ackRingLock);
    appendAckRec(&s->ackRing, no, now);
  }
  s->ackSeq.fetch_add(1, std::memory_order_relaxed);
  if (complete && s->role == kRoleClient) ++s->finalAcksSinceData;
  s->nextAckTime = now + static_cast<uint32_t>(AckIntervalMs(s));
  return 0;
}

int AckIntervalMs(Session* s) {
  const bool download = s->role == kRoleClient;
  if ((s->completed.load() && !download) || !s->bitmapList || !BitmapListReachedEnd(s->bitmapList)) {
    return kAckIntervalMs;
  }
  // The sender has sent every block once and waits on these ACKs to resend
  // the last missing ones, or (a completed download) to end: a quarter of
  // the round trip apart.
  return std::clamp(longestRtt(s) / 4, kTailAckIntervalMinMs, kAckIntervalMs);
}

void PeriodicCheckpointAt(Session* s, uint32_t now) {
  IOBuffer* io = s->ioBuffer;  // only this thread detaches it
  if (!io || !s->bitmapList || s->completed.load()) return;
  if (s->checkpointMark >= 0) {
    int r = IOBufferWaitWritten(io, s->checkpointMark, 0);
    if (r == KESTO_ERR_TIMEOUT) return;  // still being written: look again at the next step
    if (r == 0) r = SaveCBMImage(&s->ioOps, s->fileName, s->checkpointImage);
    if (r != 0) KESTO_LOG(kLogError, "Periodic CBM file for %s not saved: %d\n", s->fileName, r);
    s->checkpointMark = -1;
    s->checkpointImage.clear();
    return;
  }
  if (s->nextCheckpointTime == 0) {
    s->nextCheckpointTime = now + kCheckpointPeriodMs;
    return;
  }
  if (static_cast<int32_t>(now - s->nextCheckpointTime) < 0) return;
  s->nextCheckpointTime = now + kCheckpointPeriodMs;
  // A bit is set before its block goes to the buffer; on a server both
  // happen under the listener's listLock, on a client in this thread.
  int r;
  int64_t mark = 0;
  {
    std::unique_lock<std::mutex> g;
    if (s->parent) g = std::unique_lock<std::mutex>(s->parent->listLock);
    r = BuildCBMImage(s->bitmapList, &s->checkpointImage);
    if (r == 0) mark = IOBufferHandOver(io);
  }
  if (r != 0) {
    KESTO_LOG(kLogError, "Periodic CBM image for %s not made: %d\n", s->fileName, r);
    s->checkpointImage.clear();
    return;
  }
  s->checkpointMark = mark;
}

void FinishReceive(Session* s) {
  if (s->role == kRoleServer) TellSiblingsLeft(s);
  if (s->sharedEstimate) {
    // Its share goes to the listener's other sessions from that peer.
    LeaveSharedEstimate(s->sharedEstimate, s->sessionId);
    s->sharedEstimate = nullptr;
  }
  s->checkpointMark = -1;  // the final save below supersedes a pending one
  s->checkpointImage.clear();
  if (IOBuffer* b = detachBuffer(s)) {
    if (closeBuffer(s, b) != 0) SessionFail(s, KESTO_ERR_STORAGE);
  }
  if (s->completed.load()) {
    (void)DeleteCBMFile(&s->ioOps, s->fileName);
    (void)SessionEndWithEvent(s, kEventSuccess);
    return;
  }
  if (s->bitmapList && s->bitmapList->totalBits > 0) {
    int r = SaveCBMFile(s->bitmapList, &s->ioOps, s->fileName);
    if (r != 0) KESTO_LOG(kLogError, "Save CBM file for %s failed: %d\n", s->fileName, r);
  }
  (void)SessionEndWithEvent(s, kEventFailure);
}

namespace {

// One datagram that reached a downloading client.
void clientDatagram(Session* s, uint8_t* d, int len, uint32_t now) {
  if (!IsVersion2(d[0])) {
    KESTO_LOG(kLogInfo, "Invalid packet \n");
    return;
  }
  Packet pk;
  if (DecodeHeader(d, len, &pk.header) < 0) return;
  const Header& h = pk.header;
  uint8_t out[kMaxDatagram];
  int channels = ld(s->channelCount);
  if (h.type == kTypeData) {
    if (h.sessionId == s->sessionId) {
      int idle = kStateIdle;
      s->state.compare_exchange_strong(idle, kStateTransferring);
      if (s->completed.load()) {
        st(s->lastRecvTime, now);  // the sender still sends: it has not heard a final ACK yet
        s->finalAcksSinceData = 0;
        int n = 0;
        if (generateKestoAck(s, true, out, &n, 1, now) != 1) return;
        for (int i = 0; i < channels; ++i) (void)send(s->channels[i].sock, out, n, MSG_DONTWAIT);
      } else {
        pk.payload = d + kHeaderBytes;
        pk.length = len - kHeaderBytes;
        pk.arrival = now;
        (void)kesto_processPacket(s, &pk, d + kHeaderBytes);
      }
      return;
    }
    int n = generateRstAck(s, out, now);
    KESTO_LOG(kLogInfo, "send RST resp , 0x%x, 0x%x, state : %d\n", h.sessionId, s->sessionId,
              ld(s->paths[h.channel].pathState));
    s->ackSeq.fetch_add(1, std::memory_order_relaxed);
    for (int i = 0; i < channels; ++i) (void)send(s->channels[i].sock, out, n, MSG_DONTWAIT);
  } else if (uint32_t id = 0; DecodeFin(d, len, &id) == 0 && id == s->sessionId) {
    if (!s->completed.load()) s->error.store(KESTO_ERR_SEND);
    s->state.store(kStateEnded);
    KESTO_LOG(kLogDebug, "===CONNECTION CLOSED\n");
  }
}

}  // namespace

int kesto_recvfile(Session* s) {
  if (ld(s->fileSize) <= 0 || ld(s->blockSize) <= 0 || !s->bitmapList) {
    SessionFail(s, KESTO_ERR_INVALID);
    FinishReceive(s);
    return KESTO_ERR_INVALID;
  }
  RecvBatch batch(kRecvBatch, s->payloadSize + kHeaderBytes);
  if (!batch.Ok() || !EnsureAckArea(s)) {
    SessionFail(s, KESTO_ERR_NO_MEMORY);
    FinishReceive(s);
    return KESTO_ERR_NO_MEMORY;
  }
  const int channels = ld(s->channelCount);
  while (s->state.load() != kStateEnded) {
    pollfd pfd[kMaxChannels];
    int m = 0;
    for (int i = 0; i < channels; ++i) {
      if (ld(s->channels[i].state) == kChannelHandshaked) {
        pfd[m++] = pollfd{s->channels[i].sock, POLLIN, 0};
      }
    }
    // At most until the next ACK is due: at the end of the range ACKs (and
    // the final ACK) are due sooner than the 100 ms between timer checks.
    int wait = 100;
    if (s->state.load() == kStateTransferring) {
      wait = std::clamp(static_cast<int>(static_cast<int32_t>(s->nextAckTime - Now(s))), 1, 100);
    }
    int pr = poll(pfd, m, wait);
    if (pr < 0 && errno != EINTR) {
      SessionFail(s, KESTO_ERR_SOCKET);
      break;
    }
    for (int k = 0; pr > 0 && k < m; ++k) {
      // POLLERR: a pending ICMP error, which the receive below clears.
      if (!(pfd[k].revents & (POLLIN | POLLERR))) continue;
      int n = batch.Receive(pfd[k].fd);
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        if (errno == ECONNREFUSED) continue;  // an ICMP answer to an earlier ACK
        SessionFail(s, KESTO_ERR_SOCKET);
        break;
      }
      uint32_t now = Now(s);  // one clock read per batch
      for (int i = 0; i < n; ++i) {
        int len = batch.Length(i);
        if (len > 0) clientDatagram(s, batch.Data(i), len, now);
      }
    }
    (void)kesto_checkTimers(s);
  }
  FinishReceive(s);
  return s->completed.load() ? 0 : (s->error.load() ? s->error.load() : KESTO_ERR_STOPPED);
}

}  // namespace kesto::v2
