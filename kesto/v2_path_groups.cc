// Paths of one session that share a bottleneck (one estimate, shared out),
// and the session's rate ceiling spread over its paths.
#include <cstring>

#include "kesto/v2_session.h"

namespace kesto::v2 {

bool SameBottleneck(const Session* s, int a, int b) {
  if (s->role == kRoleServer) {
    return s->paths[a].peerAddr.sin_addr.s_addr == s->paths[b].peerAddr.sin_addr.s_addr;
  }
  return std::strcmp(s->channels[a].devName, s->channels[b].devName) == 0;
}

int ActivePaths(const Session* s) {
  int n = 0;
  for (const PathStat& p : s->paths) {
    if (p.pathState.load(std::memory_order_acquire) == kPathActive) ++n;
  }
  return n;
}

int PathRateCap(const Session* s) {
  int cap = ld(s->maxRate);
  if (cap <= 0) return 0;
  int n = ActivePaths(s);
  if (n > 1) cap /= n;
  return cap > 0 ? cap : 1;
}

int InitialPathRate(const Session* s, int c) {
  int rate = ld(s->initialRate);
  if (s->originalRateControl) return rate;
  int n = 0;
  for (int j = 0; j < kMaxChannels; ++j) {
    if (s->paths[j].pathState.load(std::memory_order_acquire) == kPathActive && (j == c || SameBottleneck(s, c, j))) {
      ++n;
    }
  }
  if (n > 1) rate /= n;
  return rate > 0 ? rate : 1;
}

}  // namespace kesto::v2
