// The watcher list of an engine: watchers are called synchronously, in
// registration order, one notification at a time under the hub's mutex.
#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

namespace transfer::core {

// W is a watcher interface. Watchers are not owned: each must outlive the
// hub (start-up registers process-wide objects). The mutex is not
// re-entrant: a watcher must never notify the hub that is calling it.
template <class W>
class WatcherHub {
 public:
  // Appends w; a null w is ignored. With unique set, a watcher already
  // registered (the same object) is ignored too.
  void Add(W* w, bool unique) {
    if (w == nullptr) return;
    std::lock_guard lock(mu_);
    if (unique && std::find(watchers_.begin(), watchers_.end(), w) != watchers_.end()) return;
    watchers_.push_back(w);
  }
  // Calls fn(watcher) for every watcher in order, all under the mutex.
  template <class F>
  void Notify(F&& fn) {
    std::lock_guard lock(mu_);
    for (W* w : watchers_) fn(*w);
  }
  size_t size() {
    std::lock_guard lock(mu_);
    return watchers_.size();
  }

 private:
  std::mutex mu_;
  std::vector<W*> watchers_;  // guarded by mu_
};

}  // namespace transfer::core
