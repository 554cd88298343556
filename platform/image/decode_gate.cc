// The process's decode slots: a counter under a mutex, waited on.
#include "platform/image/decode_gate.h"

#include <malloc.h>

#include <algorithm>
#include <condition_variable>

#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"
#include "platform/image/image.h"

namespace platform::image {
namespace {

struct Gate {
  platform::Mutex mu;
  std::condition_variable freed;
  int max GUARDED_BY(mu) = kDefaultMaxDecodes;
  int held GUARDED_BY(mu) = 0;
};

// Slots the calling thread holds: it takes another without waiting, which
// would otherwise be for itself.
thread_local int t_held = 0;

Gate& gate() {
  static Gate* g = new Gate;  // never destroyed: pictures may outlive main
  return *g;
}

}  // namespace

void SetMaxDecodes(int n) {
  Gate& g = gate();
  {
    platform::MutexLock lk(g.mu);
    g.max = std::max(1, n);
  }
  g.freed.notify_all();
}

void TakeDecodeSlot() {
  Gate& g = gate();
  platform::MutexLock lk(g.mu);
  if (t_held == 0) g.freed.wait(lk.native(), [&g]() REQUIRES(g.mu) { return g.held < g.max; });
  ++g.held;
  ++t_held;
}

void GiveDecodeSlot() {
  Gate& g = gate();
  {
    platform::MutexLock lk(g.mu);
    --g.held;
  }
  if (t_held > 0) --t_held;
  g.freed.notify_one();
  // A decoded picture is one large block per row; the allocator would keep
  // them for the next request rather than give them back.
  ::malloc_trim(0);
}

}  // namespace platform::image
