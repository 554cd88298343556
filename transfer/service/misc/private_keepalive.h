// User activity for the management service: as a task watcher, every task
// start and every progress report tells "/keepalive" that the task's user
// is active, through a worker pool (100 handlers, 200 waiting) that the
// task engine never waits on.
#pragma once

#include <string>

#include "transfer/service/core/task_watcher.h"
#include "transfer/service/misc/options.h"
#include "transfer/service/misc/tracked_pool.h"
#include "transfer/service/rpc/manage.h"

namespace transfer::misc {

inline constexpr int kKeepaliveHandlers = 100;

// Thread-safe.
class PrivateKeepalive final : public core::TaskWatcher {
 public:
  // manage: not owned, outlives this object; null sends nothing.
  explicit PrivateKeepalive(const rpc::Manage* manage, WatcherOptions options = {}, int n = kKeepaliveHandlers);
  ~PrivateKeepalive() override;

  void WaitIdle() { pool_.WaitIdle(); }
  // dropped: refused by a full pool; failed: calls that failed.
  Counts counts() const { return counters_.Get(); }

  void OnTaskCreate(const core::Task&) override {}
  void OnTaskEnd(const core::Task&) override {}
  void OnTaskRunning(const core::Task& task, const msg::TaskState& report) override;
  void OnTaskStart(const core::Task& task) override;

 private:
  void input(const std::string& user_id);
  platform::Status keepalive(const std::string& user_id);

  const rpc::Manage* manage_;
  WatcherOptions options_;
  Counters counters_;
  TrackedPool<std::string> pool_;  // last: its handlers use the members above
};

}  // namespace transfer::misc
