// The watcher list of an engine: watchers are called synchronously, in
// registration order, one notification at a time per package.
#pragma once

#include <algorithm>
#include <array>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

namespace transfer::core {

// W is a watcher interface. Watchers are not owned: each must outlive the
// hub (start-up registers process-wide objects).
//
// Why the mutex is chosen by package: every task, file job and package job
// belongs to one package, and the orders that matter are all orders among
// the objects of one package (a task's reports in posted order, a file
// job's and a package job's changes under its Redis lock, watchers after
// the release in registration order, the lock order task → file job →
// package job). Notifications of one package therefore still pass one at a
// time, as with a single mutex, while other packages go on in parallel.
// Striping by task or file-job id instead would let tasks of one package
// race for that package's job lock, whose failed attempt sleeps 500 ms.
//
// The stripes are not re-entrant: a watcher must never notify the hub that
// is calling it. Distinct hubs keep the lock order between them.
template <class W>
class WatcherHub {
 public:
  static constexpr size_t kStripes = 64;

  // Appends w; a null w is ignored. With unique set, a watcher already
  // registered (the same object) is ignored too. REQUIRES: start-up, before
  // the first Notify; the list is read without a lock afterwards.
  void Add(W* w, bool unique) {
    if (w == nullptr) return;
    std::lock_guard lock(add_mu_);
    if (unique && std::find(watchers_.begin(), watchers_.end(), w) != watchers_.end()) return;
    watchers_.push_back(w);
  }
  // Calls fn(watcher) for every watcher in order, under the stripe of
  // package_id.
  template <class F>
  void Notify(std::string_view package_id, F&& fn) {
    std::lock_guard lock(stripes_[StripeOf(package_id)]);
    for (W* w : watchers_) fn(*w);
  }
  size_t size() const { return watchers_.size(); }
  static size_t StripeOf(std::string_view package_id) { return std::hash<std::string_view>{}(package_id) % kStripes; }

 private:
  std::mutex add_mu_;  // serialises the registrations of start-up
  std::array<std::mutex, kStripes> stripes_;
  std::vector<W*> watchers_;  // written at start-up only
};

}  // namespace transfer::core
