// The estimate that upload sessions of one listener from one peer address
// share: a registry of them by listener and address, and the shared
// estimator's windows made of the members' windows.
#include "kesto/v2_shared_estimate.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <new>
#include <vector>

#include "kesto/ratecontroll.h"
#include "kesto/trace.h"

namespace kesto::v2 {

namespace {

constexpr uint32_t kMemberStaleMs = 3000;  // a member without a window for this long no longer counts
constexpr int64_t kMinPathShare = 16 * 1024;
// With more than one member, a run waits until the members' windows since
// the last one hold this many datagrams (or kSharedEvidenceWindows of the
// estimator's windows have passed): on a few dozen datagrams one loss of
// the link's own reads as an excess of it, and one member's quickest
// transit of a few datagrams as the link's queue.
constexpr int64_t kSharedJudgeDatagrams = 600;
constexpr uint32_t kSharedEvidenceWindows = 3;
// Members that joined within this long still start: a newcomer sends its
// start share before the others have given theirs up, and a receiver busy
// with the joins reads late. A ramp that ended then ends on the joins, not
// on the link.
constexpr uint32_t kJoinsSettleMs = 1000;
// After a run of more than one member that brought the estimate down,
// what arrives for a round trip and this long was sent before the new
// shares reached the senders (each member advises at its next timer pass,
// up to 100 ms later): the members' windows that close then hold the
// losses of the rate that run already judged, and a second cut on them
// went far below the link. (A lone session advises its new rate at once,
// and its windows are judged as its own estimator's would be.)
constexpr uint32_t kAdviceLagMs = 120;

struct Member {
  uint32_t sessionId = 0;
  SharedWindow last;
  uint32_t at = 0;     // when its last window closed
  uint32_t heard = 0;  // when it last said it receives (SharedStillReceiving)
  bool heardSet = false;
  bool fresh = false;      // closed a window since the estimator's last run
  bool closedOne = false;  // has closed a window
  // Its datagrams received and lost in every window closed since then.
  int64_t packets = 0;
  int64_t lost = 0;
  // Its received bytes (null: not tracked), as read at baseAt.
  SharedDeliveredFn delivered = nullptr;
  const void* ctx = nullptr;
  int64_t base = 0;
  uint32_t baseAt = 0;
  bool baseSet = false;  // base was read (at the first window once tracked)
};

}  // namespace

struct SharedEstimate {
  const Session* listener = nullptr;
  in_addr peer{};
  int refs = 0;
  std::mutex lock;  // guards what follows
  Bwe* bwe = nullptr;
  std::vector<Member> members;
  uint32_t lastRun = 0;
  bool clockStarted = false;
  bool ranOnce = false;
  uint32_t lastJoin = 0;          // when the newest member first looked (SharedShareNow)
  int64_t initialRate = 0;        // the listener's start rate in all, as the members were told it
  bool rampEndedJoining = false;  // the ramp ended within kJoinsSettleMs of a join
  bool settling = false;          // a run brought the estimate down at cutAt: its shares are on their way
  uint32_t cutAt = 0;
  uint32_t settleMs = 0;  // a round trip and kAdviceLagMs
};

namespace {

std::mutex g_registryLock;
std::vector<SharedEstimate*> g_registry;  // g_registryLock

// The ms from `from` to `now` on the members' common clock; 0 when `now`
// is before it (each member reads that clock through its own session, and
// one a few ms behind would otherwise read a wrap of 49 days).
uint32_t elapsed(uint32_t now, uint32_t from) {
  const int32_t d = static_cast<int32_t>(now - from);
  return d > 0 ? static_cast<uint32_t>(d) : 0;
}

bool current(const Member& m, uint32_t now) {
  return m.last.paths > 0 &&
         (elapsed(now, m.at) <= kMemberStaleMs || (m.heardSet && elapsed(now, m.heard) <= kMemberStaleMs));
}

Member* memberOf(SharedEstimate* g, uint32_t sessionId) {
  for (Member& m : g->members) {
    if (m.sessionId == sessionId) return &m;
  }
  g->members.push_back(Member{});
  g->members.back().sessionId = sessionId;
  return &g->members.back();
}

// Member m's received rate (bytes/s) from its base up to `now`, its base
// then moved to `now`; its window's rate when it is not tracked or its base
// is younger than kSharedMinSpanMs (the base then stays).
int64_t deliveredRate(Member& m, uint32_t now) {
  if (!m.delivered) return m.last.recvRate;
  const int64_t bytes = m.delivered(m.ctx);
  if (!m.baseSet) {
    m.base = bytes;
    m.baseAt = now;
    m.baseSet = true;
    return m.last.recvRate;
  }
  const uint32_t span = elapsed(now, m.baseAt);
  if (span < kSharedMinSpanMs) return m.last.recvRate;
  const int64_t rate = (bytes - m.base) * 1000 / span;
  m.base = bytes;
  m.baseAt = now;
  return rate;
}

// A member's queue reading and the datagrams behind it.
struct Reading {
  int queueMs = 0;
  int64_t packets = 0;
};

// The members' datagrams meet one queue: the lower median of their
// readings counted by datagrams (the least reading at or below which at
// least half of them arrived), so that one member's late wake-up, a burst of its own
// start or the quickest of a handful of datagrams is not read as the
// link's queue. -1 without a reading.
int lowerMedian(std::vector<Reading>& readings) {
  if (readings.empty()) return -1;
  std::sort(readings.begin(), readings.end(), [](const Reading& a, const Reading& b) { return a.queueMs < b.queueMs; });
  int64_t total = 0;
  for (const Reading& r : readings) total += r.packets;
  int64_t below = 0;
  for (const Reading& r : readings) {
    below += r.packets;
    if (2 * below >= total) return r.queueMs;
  }
  return readings.back().queueMs;
}

// After a run of g's estimator at `now` (`ramping`: it ramped before it).
// A ramp that ended while members still joined took what arrived while
// their senders still moved between their start shares, not the link's
// rate: once the joins have settled, a clean window below the start rate
// the listener gives one session ramps again from there (once).
void rampAgainAfterJoins(SharedEstimate* g, uint32_t now, bool ramping) {
  Bwe* b = g->bwe;
  const bool joining = elapsed(now, g->lastJoin) < kJoinsSettleMs;
  if (ramping) {
    if (b->state != kBweConverging) g->rampEndedJoining = joining && g->members.size() > 1;
    return;
  }
  if (!g->rampEndedJoining || joining || b->state == kBweConverging) return;
  if (b->subState == kBweBackedDown) return;  // not clean: wait for one that is
  g->rampEndedJoining = false;
  if (b->ebw < g->initialRate) BweRampAgain(b);
}

// Each path's share of the estimate among the current members; how many
// members that is into *count.
int64_t shareOf(SharedEstimate* g, uint32_t now, int* count) {
  int paths = 0;
  *count = 0;
  for (const Member& m : g->members) {
    if (current(m, now)) {
      paths += m.last.paths;
      ++*count;
    }
  }
  int64_t ebw = BweEstimate(g->bwe);
  if (ebw > INT_MAX) ebw = INT_MAX;
  if (ebw < 0) ebw = 0;
  return paths > 1 ? std::max<int64_t>(ebw / paths, kMinPathShare) : ebw;
}

}  // namespace

SharedEstimate* JoinSharedEstimate(const Session* listener, in_addr peer) {
  std::lock_guard<std::mutex> r(g_registryLock);
  for (SharedEstimate* g : g_registry) {
    if (g->listener == listener && g->peer.s_addr == peer.s_addr) {
      ++g->refs;
      return g;
    }
  }
  SharedEstimate* g = new (std::nothrow) SharedEstimate;
  if (!g) return nullptr;
  g->bwe = BweCreate();
  if (!g->bwe) {
    delete g;
    return nullptr;
  }
  g->listener = listener;
  g->peer = peer;
  g->refs = 1;
  g_registry.push_back(g);
  return g;
}

void LeaveSharedEstimate(SharedEstimate* g, uint32_t sessionId) {
  if (!g) return;
  {
    std::lock_guard<std::mutex> l(g->lock);
    g->members.erase(
        std::remove_if(g->members.begin(), g->members.end(), [&](const Member& m) { return m.sessionId == sessionId; }),
        g->members.end());
  }
  std::lock_guard<std::mutex> r(g_registryLock);
  if (--g->refs > 0) return;
  g_registry.erase(std::remove(g_registry.begin(), g_registry.end(), g), g_registry.end());
  BweDestroy(g->bwe);
  delete g;
}

void SharedTrackDelivered(SharedEstimate* g, uint32_t sessionId, SharedDeliveredFn fn, const void* ctx) {
  std::lock_guard<std::mutex> l(g->lock);
  Member* m = memberOf(g, sessionId);
  m->delivered = fn;
  m->ctx = ctx;
  m->baseSet = false;
}

void SharedStillReceiving(SharedEstimate* g, uint32_t sessionId, uint32_t now) {
  std::lock_guard<std::mutex> l(g->lock);
  Member* m = memberOf(g, sessionId);
  m->heard = now;
  m->heardSet = true;
}

bool SharedWindowDue(SharedEstimate* g, uint32_t elapsedMs, int statWindow, int rttMs, int64_t packets, int64_t lost,
                     int queueMs) {
  std::lock_guard<std::mutex> l(g->lock);
  return elapsedMs >= BweWindowMs(g->bwe, statWindow, rttMs) || BweRampOverLink(g->bwe, packets, lost) ||
         BweRampQueued(g->bwe, queueMs);
}

bool SharedProbing(SharedEstimate* g) {
  std::lock_guard<std::mutex> l(g->lock);
  return BweProbing(g->bwe);
}

int SharedRampQueueLimitMs(SharedEstimate* g) {
  std::lock_guard<std::mutex> l(g->lock);
  return BweRampQueueLimitMs(g->bwe);
}

bool SharedRan(SharedEstimate* g) {
  std::lock_guard<std::mutex> l(g->lock);
  return g->ranOnce;
}

void SharedRampAgain(SharedEstimate* g) {
  std::lock_guard<std::mutex> l(g->lock);
  BweRampAgain(g->bwe);
}

void SharedStartsIntoLoad(SharedEstimate* g) {
  std::lock_guard<std::mutex> l(g->lock);
  if (!g->ranOnce) g->bwe->intoLoad = true;
}

bool SharedFirstRampAtMost(SharedEstimate* g, int64_t perSession, uint32_t now) {
  std::lock_guard<std::mutex> l(g->lock);
  if (!g->ranOnce) return false;
  int64_t members = 0;
  for (const Member& m : g->members) {
    if (current(m, now)) ++members;
  }
  return BweFirstRampAtMost(g->bwe, perSession * std::max<int64_t>(members, 1));
}

int64_t SharedShareNow(SharedEstimate* g, uint32_t sessionId, int paths, uint32_t now, int64_t initialRate,
                       int64_t* estimate) {
  std::lock_guard<std::mutex> l(g->lock);
  if (estimate) *estimate = g->ranOnce ? g->bwe->ebw : -1;
  Member* me = memberOf(g, sessionId);
  if (me->last.paths <= 0) {
    // Counts from its first look (it may have been tracked before), and so
    // do its received bytes: until its first window closes (a second on)
    // the runs would take it for a member that received nothing.
    me->last.paths = paths;
    me->at = now;
    g->lastJoin = now;
    if (me->delivered && !me->baseSet) (void)deliveredRate(*me, now);
  }
  g->initialRate = initialRate;
  int members = 0;
  if (g->ranOnce) return shareOf(g, now, &members);
  int total = 0;
  for (const Member& m : g->members) {
    if (current(m, now)) {
      total += m.last.paths;
      ++members;
    }
  }
  if (members < 2 || total <= 0) return -1;
  return std::max<int64_t>(initialRate / total, kMinPathShare);
}

SharedAdvice SharedEstimateWindow(SharedEstimate* g, uint32_t sessionId, const SharedWindow& w, uint32_t now,
                                  int statWindow) {
  std::lock_guard<std::mutex> l(g->lock);
  Member* me = memberOf(g, sessionId);
  me->last = w;
  me->at = now;
  me->closedOne = true;
  if (g->settling && elapsed(now, g->cutAt) >= g->settleMs) g->settling = false;
  if (!g->settling) {
    me->fresh = true;
    me->packets += std::max<int64_t>(w.packets, 0);
    me->lost += std::max<int64_t>(w.lost, 0);
  }
  if (me->delivered && !me->baseSet) (void)deliveredRate(*me, now);  // its first window starts its count
  SharedAdvice a;
  a.ebwBefore = g->bwe->ebw;
  // Run once every member still sending has a window since the last run,
  // or once the estimator's window has passed (a member fell silent); with
  // more than one member, on enough datagrams to judge.
  bool all = true;
  int counted = 0;
  // Since the last run: the members' datagrams received and lost.
  int64_t packets = 0, lost = 0;
  for (const Member& m : g->members) {
    if (!current(m, now)) continue;
    ++counted;
    // Past the ramp, a member that has not closed its first window yet does
    // not hold the run up: with sessions joining a second apart one always
    // had none, and the runs came only every one and a half windows. (A
    // ramp waits for it: one member's queue reading may be its host's late
    // wake-up.)
    if (!m.fresh && (m.closedOne || g->bwe->state == kBweConverging)) all = false;
    packets += m.packets;
    lost += m.lost;
  }
  const uint32_t window = BweWindowMs(g->bwe, statWindow, w.rttMs);
  if (!g->ranOnce && !g->clockStarted) {
    // The first window of any member starts the wait for the others', and
    // the count of what every member received.
    g->lastRun = now;
    g->clockStarted = true;
    for (Member& m : g->members) {
      if (m.delivered) {
        m.baseSet = false;
        (void)deliveredRate(m, now);
      }
    }
  }
  // A ramp window that already lost what a rate above the link loses runs
  // it at once, and so do the members' windows since the last run that
  // have lost it together (with many members no one window holds enough
  // datagrams to judge): waiting for the others' windows (a member that
  // just joined has none, one that closed its window just before the last
  // run closes its next a window later) keeps the whole ramp's rate on an
  // overflowing queue. (A queue reading waits, however many members read
  // it: a busy receiving host delays every member's datagrams at once.)
  const bool overLink = BweRampOverLink(g->bwe, w.packets, w.lost) || BweRampOverLink(g->bwe, packets, lost);
  const uint32_t since = elapsed(now, g->lastRun);
  const bool enough =
      counted < 2 || packets + lost >= kSharedJudgeDatagrams || since >= kSharedEvidenceWindows * window;
  if (!g->settling && (overLink || (enough && (all || since >= window + window / 2)))) {
    int64_t recvRate = 0, tags = 0;
    int rtt = 0;
    std::vector<Reading> queues;
    // A ramp with one member judges the step by the window its rate tag
    // started: the bytes since the last run hold a round trip of the rate
    // before the step (at 200 ms a step to above the link took 9.2 MB/s of
    // the 11.6 that arrived once it had carried the step, and cut to 9.0).
    const bool stepAlone = counted == 1 && current(*me, now) && w.recvRate > 0 && g->bwe->state == kBweConverging;
    for (Member& m : g->members) {
      if (!current(m, now)) continue;
      const int64_t delivered = deliveredRate(m, now);  // each member's, up to now
      recvRate += stepAlone ? w.recvRate : delivered;
      tags += m.last.rateTags;
      rtt = std::max(rtt, m.last.rttMs);
      if (m.fresh && m.last.queueMs >= 0 && m.packets > 0) queues.push_back(Reading{m.last.queueMs, m.packets});
      m.fresh = false;
      m.packets = 0;
      m.lost = 0;
    }
    const int queue = lowerMedian(queues);
    StatSample sample;
    if (MakeStatSample(now, recvRate, packets > INT_MAX ? INT_MAX : static_cast<int>(packets),
                       lost > INT_MAX ? INT_MAX : static_cast<int>(lost),
                       tags > INT_MAX ? INT_MAX : static_cast<int>(tags), &sample)) {
      sample.queueMs = queue;
      g->bwe->rttMs = rtt;
      g->bwe->fairShare = w.fairShare > 0 ? w.fairShare * counted : 0;
      PushStatSample(g->bwe, sample);
      const bool ramping = g->bwe->state == kBweConverging;
      EstimateBandwidth(g->bwe);
      a.ran = true;
      if (counted > 1 && g->bwe->ebw < a.ebwBefore) {
        g->settling = true;
        g->cutAt = now;
        g->settleMs = static_cast<uint32_t>(std::max(rtt, 0)) + kAdviceLagMs;
      }
      rampAgainAfterJoins(g, now, ramping);
    }
    KESTO_TRACE(
        "shared run members=%d fresh_all=%d since_ms=%u pkts=%lld lost=%lld rx_Bps=%lld queue_ms=%d "
        "state=%d sub=%d ebw=%lld->%lld",
        counted, all ? 1 : 0, since, static_cast<long long>(packets), static_cast<long long>(lost),
        static_cast<long long>(recvRate), queue, g->bwe->state, g->bwe->subState, static_cast<long long>(a.ebwBefore),
        static_cast<long long>(g->bwe->ebw));
    g->lastRun = now;
    g->ranOnce = true;
  }
  a.share = shareOf(g, now, &a.members);
  if (!g->ranOnce) a.share = -1;  // no estimate yet: the advice stays
  a.ebwAfter = g->bwe->ebw;
  a.state = g->bwe->state;
  a.subState = g->bwe->subState;
  return a;
}

}  // namespace kesto::v2
