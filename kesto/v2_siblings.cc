// A receiving server session among the other receiving sessions of its
// listener: its first advice is its share of the initial rate and of what
// they already carry (sessions that start together, or beside others that
// fill the link, do not each send at the whole initial rate until their
// first window), and when it ends the sessions from other addresses look
// for the capacity it freed (their estimates are their own).
#include <algorithm>

#include "kesto/v2_session.h"

namespace kesto::v2 {

int64_t StartShareOf(int64_t initialRate, int others, int64_t carried) {
  if (initialRate <= 0) return 0;
  const int64_t n = std::max(others, 0) + 1;
  return std::min(initialRate, std::max(initialRate / n, std::max<int64_t>(carried, 0) / n));
}

int64_t ListenerStartShare(Session* s) {
  Session* l = s->parent;
  if (!l) return ld(s->initialRate);
  int others = 0;
  int64_t carried = 0;  // bytes/s
  {
    // Sessions are unlinked under listLock before they are freed.
    std::lock_guard<std::mutex> g(l->listLock);
    for (ListNode* n = l->acceptedList.next; n != &l->acceptedList; n = n->next) {
      const Session* x = list_entry(n, Session, parentLink);
      if (x == s || x->direction != 1 || x->state.load() == kStateEnded || x->completed.load()) continue;
      ++others;
      for (const PathStat& p : x->paths) {
        if (p.pathState.load(std::memory_order_acquire) == kPathActive) carried += ld(p.bitrate) / 8;
      }
    }
  }
  return StartShareOf(ld(s->initialRate), others, carried);
}

void TellSiblingsLeft(Session* s) {
  Session* l = s->parent;
  if (!l) return;
  const PathStat* mine = nullptr;
  for (const PathStat& p : s->paths) {
    if (p.pathState.load(std::memory_order_acquire) != kPathFree) {
      mine = &p;
      break;
    }
  }
  // Every session's direction is written under listLock.
  std::lock_guard<std::mutex> g(l->listLock);
  if (s->direction != 1) return;
  for (ListNode* n = l->acceptedList.next; n != &l->acceptedList; n = n->next) {
    Session* x = list_entry(n, Session, parentLink);
    if (x == s || x->direction != 1 || x->state.load() == kStateEnded) continue;
    bool samePeer = false;  // shares an estimate with s, which gave it s's share already
    for (const PathStat& p : x->paths) {
      samePeer = samePeer || (mine && p.pathState.load(std::memory_order_acquire) != kPathFree &&
                              p.peerAddr.sin_addr.s_addr == mine->peerAddr.sin_addr.s_addr);
    }
    if (!samePeer || x->originalRateControl) x->siblingLeft.store(true);
  }
}

}  // namespace kesto::v2
