// The task log (table log_task): as a task watcher, one row per ended
// task, with its totals and times. Rows are completed with names and
// inserted by a worker pool (100 handlers, 200 waiting). The task engine
// never waits: a row goes to a hand-over queue whose thread waits for room
// in a full pool for at most a few seconds before the row is given up,
// counted and logged.
#pragma once

#include <chrono>

#include "transfer/models/logs.h"
#include "transfer/service/core/task_watcher.h"
#include "transfer/service/log/row_names.h"
#include "transfer/service/misc/options.h"
#include "transfer/service/misc/serial_queue.h"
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

  void WaitIdle() {
    hand_over_.WaitIdle();
    pool_.WaitIdle();
  }
  // queued: rows handed over; dropped: rows given up (a full backlog, or a
  // pool that stayed full: the hand-over's thread decides that, so counts
  // are final after WaitIdle); failed: inserts that failed.
  // Each is logged at ERROR.
  misc::Counts counts() const { return counters_.Get(); }

  void OnTaskCreate(const core::Task&) override {}
  void OnTaskEnd(const core::Task& task) override;
  void OnTaskRunning(const core::Task&, const msg::TaskState&) override {}
  void OnTaskStart(const core::Task&) override {}

 private:
  platform::Status write(models::LogTask row);
  void handOver(models::LogTask& row);

  WriterDeps deps_;
  RowNames names_;
  std::chrono::milliseconds hand_over_wait_;
  misc::Counters counters_;
  misc::TrackedPool<models::LogTask> pool_;       // its handlers use the members above
  misc::SerialQueue<models::LogTask> hand_over_;  // last: it feeds pool_
};

// "{task_id:... user_id:... operation:... state:... traffic:... size:...}"
std::string DescribeLogTask(const models::LogTask& row);

}  // namespace transfer::logs
