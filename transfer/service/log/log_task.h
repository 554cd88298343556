// The task log (table log_task): as a task watcher, one row per ended
// task, with its totals and times. Rows are completed with names and
// inserted by a worker pool (100 handlers, 200 waiting). A full pool holds
// the task engine for at most a few seconds before the row is given up,
// counted and logged.
#pragma once

#include <chrono>

#include "transfer/models/logs.h"
#include "transfer/service/core/task_watcher.h"
#include "transfer/service/log/row_names.h"
#include "transfer/service/misc/options.h"
#include "transfer/service/misc/tracked_pool.h"

namespace transfer::logs {

// How long an ended task's row waits for room in a full pool.
inline constexpr std::chrono::milliseconds kLogTaskHandOverWait{5000};

// The row of an ended task, before names are added.
models::LogTask LogTaskRow(const core::Task& task);

// Thread-safe.
class LogTask final : public core::TaskWatcher {
 public:
  LogTask(WriterDeps deps, misc::WatcherOptions options = {}, int n = 100,
          std::chrono::milliseconds hand_over_wait = kLogTaskHandOverWait);
  ~LogTask() override;

  void WaitIdle() { pool_.WaitIdle(); }
  // dropped: rows given up on a full pool; failed: inserts that failed.
  // Each is logged at ERROR.
  misc::Counts counts() const { return counters_.Get(); }

  void OnTaskCreate(const core::Task&) override {}
  void OnTaskEnd(const core::Task& task) override;
  void OnTaskRunning(const core::Task&, const msg::TaskState&) override {}
  void OnTaskStart(const core::Task&) override {}

 private:
  platform::Status write(models::LogTask row);

  WriterDeps deps_;
  RowNames names_;
  std::chrono::milliseconds hand_over_wait_;
  misc::Counters counters_;
  misc::TrackedPool<models::LogTask> pool_;  // last: its handlers use the members above
};

// "{task_id:... user_id:... operation:... state:... traffic:... size:...}"
std::string DescribeLogTask(const models::LogTask& row);

}  // namespace transfer::logs
