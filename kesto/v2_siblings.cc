// A receiving server session among the other receiving sessions of its
// listener: its first advice is its share of the initial rate and of what
// they already carry (sessions that start together, or beside others that
// fill the link, do not each send at the whole initial rate until their
// first window), the sessions from other addresses that are still in their
// first ramp come down to its start (so that they ramp from even rates),
// its estimates learn its even share of what they all receive, and when it
// ends the sessions from other addresses look for the capacity it freed
// (their estimates are their own).
#include <algorithm>

#include "kesto/v2_session.h"

namespace kesto::v2 {

int64_t StartShareOf(int64_t initialRate, int others, int64_t carried) {
  if (initialRate <= 0) return 0;
  const int64_t n = std::max(others, 0) + 1;
  return std::min(initialRate, std::max(initialRate / n, std::max<int64_t>(carried, 0) / n));
}

int64_t ListenerStartShare(Session* s, bool* intoLoad) {
  if (intoLoad) *intoLoad = false;
  Session* l = s->parent;
  if (!l) return ld(s->initialRate);
  int others = 0;
  int searching = 0;    // of them, still in their first ramp
  int64_t carried = 0;  // bytes/s
  {
    // Sessions are unlinked under listLock before they are freed.
    std::lock_guard<std::mutex> g(l->listLock);
    for (ListNode* n = l->acceptedList.next; n != &l->acceptedList; n = n->next) {
      const Session* x = list_entry(n, Session, parentLink);
      if (x == s || x->direction != 1 || x->state.load() == kStateEnded || x->completed.load()) continue;
      ++others;
      if (!x->foundLink.load()) ++searching;
      for (const PathStat& p : x->paths) {
        if (p.pathState.load(std::memory_order_acquire) == kPathActive) carried += ld(p.bitrate) / 8;
      }
    }
  }
  if (intoLoad) *intoLoad = others > 0 && searching == 0 && carried > ld(s->initialRate);
  return StartShareOf(ld(s->initialRate), others, carried);
}

namespace {

// The first path of s in use (null: none).
const PathStat* firstPath(const Session* s) {
  for (const PathStat& p : s->paths) {
    if (p.pathState.load(std::memory_order_acquire) != kPathFree) return &p;
  }
  return nullptr;
}

// Whether x has a path in use from the address of `mine` (null: none).
bool fromAddressOf(const Session* x, const PathStat* mine) {
  if (!mine) return false;
  for (const PathStat& p : x->paths) {
    if (p.pathState.load(std::memory_order_acquire) != kPathFree &&
        p.peerAddr.sin_addr.s_addr == mine->peerAddr.sin_addr.s_addr) {
      return true;
    }
  }
  return false;
}

}  // namespace

void TellSiblingsLeft(Session* s) {
  Session* l = s->parent;
  if (!l) return;
  const PathStat* mine = firstPath(s);
  // Every session's direction is written under listLock.
  std::lock_guard<std::mutex> g(l->listLock);
  if (s->direction != 1) return;
  for (ListNode* n = l->acceptedList.next; n != &l->acceptedList; n = n->next) {
    Session* x = list_entry(n, Session, parentLink);
    if (x == s || x->direction != 1 || x->state.load() == kStateEnded) continue;
    // One from s's address shares an estimate with s, which gave it s's
    // share already.
    if (!fromAddressOf(x, mine) || x->originalRateControl) x->siblingLeft.store(true);
  }
}

bool ListenerReceivesBeside(Session* s) {
  Session* l = s->parent;
  if (!l) return false;
  const PathStat* mine = firstPath(s);
  std::lock_guard<std::mutex> g(l->listLock);
  for (ListNode* n = l->acceptedList.next; n != &l->acceptedList; n = n->next) {
    const Session* x = list_entry(n, Session, parentLink);
    if (x == s || x->direction != 1 || x->state.load() == kStateEnded || x->completed.load()) continue;
    if (!fromAddressOf(x, mine)) return true;
  }
  return false;
}

int64_t ListenerFairShare(Session* s) {
  Session* l = s->parent;
  if (!l || !s->foundLink.load()) return 0;
  int count = 0;
  int64_t received = 0;  // bytes/s
  std::lock_guard<std::mutex> g(l->listLock);
  for (ListNode* n = l->acceptedList.next; n != &l->acceptedList; n = n->next) {
    const Session* x = list_entry(n, Session, parentLink);
    if (x->direction != 1 || x->state.load() == kStateEnded || x->completed.load() || !x->foundLink.load()) continue;
    ++count;
    for (const PathStat& p : x->paths) {
      if (p.pathState.load(std::memory_order_acquire) == kPathActive) received += ld(p.bitrate) / 8;
    }
  }
  return count > 1 ? received / count : 0;
}

void TellSiblingsStarted(Session* s, int64_t share) {
  Session* l = s->parent;
  if (!l || share <= 0) return;
  const PathStat* mine = firstPath(s);
  std::lock_guard<std::mutex> g(l->listLock);
  if (s->direction != 1) return;
  for (ListNode* n = l->acceptedList.next; n != &l->acceptedList; n = n->next) {
    Session* x = list_entry(n, Session, parentLink);
    // One from s's address shares an estimate with s, which shares it out
    // to its members itself.
    if (x == s || x->direction != 1 || x->state.load() == kStateEnded || x->originalRateControl ||
        fromAddressOf(x, mine)) {
      continue;
    }
    int64_t was = x->siblingStarted.load();
    while ((was == 0 || share < was) && !x->siblingStarted.compare_exchange_weak(was, share)) {
    }
  }
}

}  // namespace kesto::v2
