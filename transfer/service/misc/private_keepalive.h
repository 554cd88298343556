// User activity for the management service: as a task watcher, every task
// start and every batch of progress reports tells "/keepalive" that the
// task's user is active (one call per user and batch, however many reports
// the batch holds), through a worker pool (100 handlers, 200 waiting) that
// the task engine never waits on. A call the full pool refuses is dropped
// and counted; a warning names the drops at most once per interval.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "transfer/service/core/task_watcher.h"
#include "transfer/service/misc/options.h"
#include "transfer/service/misc/tracked_pool.h"
#include "transfer/service/rpc/manage.h"

namespace transfer::misc {

inline constexpr int kKeepaliveHandlers = 100;
// Drops are warned about at most once per this many seconds.
inline constexpr int64_t kKeepaliveDropWarnInterval = 10;

// Thread-safe.
class PrivateKeepalive final : public core::TaskWatcher {
 public:
  // manage: not owned, outlives this object; null sends nothing.
  explicit PrivateKeepalive(const rpc::Manage* manage, WatcherOptions options = {}, int n = kKeepaliveHandlers);
  ~PrivateKeepalive() override;

  void WaitIdle() { pool_.WaitIdle(); }
  // dropped: refused by a full pool (logged at WARNING at most once per
  // kKeepaliveDropWarnInterval, with the drops since the last warning);
  // failed: calls that failed.
  Counts counts() const { return counters_.Get(); }

  void OnTaskCreate(const core::Task&) override {}
  void OnTaskEnd(const core::Task&) override {}
  void OnTaskRunning(const core::Task& task, const msg::TaskState& report) override;
  // One call for each user of the batch (a batch is one task's: one user).
  void OnTaskRunningBatch(const std::vector<core::TaskRunning>& batch) override;
  void OnTaskStart(const core::Task& task) override;

 private:
  void input(const std::string& user_id);
  // Counts a drop and warns when the last warning is an interval old.
  void dropped(const std::string& user_id, const platform::Status& why);
  platform::Status keepalive(const std::string& user_id);

  const rpc::Manage* manage_;
  WatcherOptions options_;
  Counters counters_;
  std::atomic<int64_t> last_warning_{INT64_MIN};  // options_.Now() of the last drop warning
  std::atomic<uint64_t> unwarned_{0};             // drops since the last warning
  TrackedPool<std::string> pool_;                 // last: its handlers use the members above
};

}  // namespace transfer::misc
