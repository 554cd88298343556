// Renewing this instance's lease and taking over the tasks of dead ones.
#include "bll/task_lease.h"

#include <algorithm>

#include "bll/task_recovery.h"
#include "lib/log/log.h"
#include "platform/base/start_thread.h"

namespace bll {

// The thread runs loop() on this object, so it has to be joined before the members go. After an
// earlier Stop this does nothing.
TaskLease::~TaskLease() { Stop(false); }

platform::Status TaskLease::Start() {
  platform::MutexLock lock(mu_);
  // stopping_ is never reset, so a stopped lease cannot be started again; a new object is needed.
  if (thread_.joinable() || stopping_) return {platform::Code::kInvalid, "the task lease was started before"};
  // Done here because loop() waits a full period before its first renewal. Renew does not take
  // mu_, so calling it under the lock is fine.
  Renew();
  auto thread = platform::StartThread([this] { loop(); });
  if (!thread.ok()) return {platform::Code::kInternal, "cannot start the task lease: " + thread.status().message()};
  thread_ = std::move(thread).value();
  return platform::Status::Ok();
}

void TaskLease::Stop(bool release) {
  std::thread t;
  {
    platform::MutexLock lock(mu_);
    // The first call decides: after Stop(false), a later Stop(true) releases nothing.
    if (stopping_) return;
    stopping_ = true;
    // Moved out so that the join happens without mu_; loop() needs the mutex to see stopping_ and
    // return, and joining under it would deadlock.
    t = std::move(thread_);
  }
  wake_.notify_all();
  // Joined before the release below, so that no renewal of the thread can follow the Drop.
  if (t.joinable()) t.join();
  if (!release || parts_.leases == nullptr) return;
  for (infras::repos::TaskRunsRepo* runs : {parts_.export_runs, parts_.deletion_runs}) {
    if (runs == nullptr) continue;
    if (platform::Status s = runs->Clear(); !s.ok()) lib::log::Errorln("task lease: " + s.message());
  }
  if (platform::Status s = parts_.leases->Drop(parts_.runner_id); !s.ok()) {
    lib::log::Errorln("task lease: cannot end the lease of " + parts_.runner_id + ": " + s.message());
  }
}

void TaskLease::Renew() {
  auto held = parts_.leases->Renew(parts_.runner_id, parts_.ttl);
  if (!held.ok()) {
    lib::log::Errorln("task lease: cannot renew the lease of " + parts_.runner_id + ": " + held.status().message());
    return;
  }
  if (*held) return;
  // New, or lapsed while this instance lived (Redis out of reach): what
  // runs here may have been marked failed by another instance; its next
  // progress write shows it running again, and it is entered again here
  // so that it is taken over should this instance die.
  for (infras::repos::TaskRunsRepo* runs : {parts_.export_runs, parts_.deletion_runs}) {
    if (runs == nullptr) continue;
    if (platform::Status s = runs->Reclaim(); !s.ok()) lib::log::Errorln("task lease: " + s.message());
  }
}

size_t TaskLease::TakeOverDead() {
  auto owners = parts_.leases->Owners();
  if (!owners.ok()) {
    lib::log::Errorln("task lease: cannot read the owners: " + owners.status().message());
    return 0;
  }
  size_t marked = 0;
  for (const std::string& owner : *owners) {
    if (owner == parts_.runner_id) continue;
    auto adopted = parts_.leases->Adopt(owner, parts_.runner_id);
    if (!adopted.ok()) {
      lib::log::Errorln("task lease: cannot take over the tasks of " + owner + ": " + adopted.status().message());
      // One owner's failure does not keep the others from being looked at; this one is tried again
      // next round if still listed.
      continue;
    }
    if (!adopted->has_value()) continue;  // alive
    const infras::repos::AdoptedTasks& tasks = **adopted;
    lib::log::Base().Warnf(
        "task lease: instance %s is gone (its lease lapsed); taking over %zu export(s) and %zu "
        "company deletion(s)",
        owner.c_str(), tasks.exports.size(), tasks.deletions.size());
    if (parts_.export_states != nullptr && parts_.export_runs != nullptr) {
      // Counts only records changed: of 3 adopted exports with 1 already ended, 2 are added.
      // Handled ids leave this instance's runs; one whose update failed stays.
      marked += MarkExportsLeftBy(owner, tasks.exports, *parts_.export_states, *parts_.export_runs);
    }
    if (parts_.delete_states != nullptr && parts_.deletion_runs != nullptr) {
      marked += MarkDeletionsLeftBy(owner, tasks.deletions, *parts_.delete_states, *parts_.deletion_runs);
    }
  }
  return marked;
}

void TaskLease::loop() {
  // With the default of 10 s this is 3333 ms, so a renewal can fail and be repeated before the
  // lease lapses. The floor keeps a tiny ttl from spinning the loop: 90 ms gives 50, not 30.
  const auto period = std::max(parts_.ttl / 3, std::chrono::milliseconds(50));
  platform::MutexLock lock(mu_);
  // False means a full period passed without a stop; a spurious wakeup just waits on.
  while (!wake_.wait_for(lock.native(), period, [&]() REQUIRES(mu_) { return stopping_; })) {
    // Released during the Redis calls, so Stop can set its flag meanwhile; its join then waits for
    // this round to end.
    lock.unlock();
    Renew();
    TakeOverDead();
    lock.lock();
  }
}

}  // namespace bll
