// Hourly task statistics (table log_task_hour): as a task watcher, keeps
// each running task's open clock hour in Redis and writes one row per
// clock hour the task touched, when its reports pass into the next hour
// and when it ends. One writer thread completes the rows with names behind
// a queue of 100; a full queue holds the task engine for a bounded time,
// after which the row is given up, counted and logged. The open records of
// a project's running tasks give the live traffic figures.
//
// Redis: the hash "zerin:taskhours" (field: task id) behind an LRU index of
// the process; a record idle for 3600 s lapses.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "osvik/utils/cache/lru.h"
#include "osvik/utils/cache/redis.h"
#include "transfer/service/core/task_manage.h"
#include "transfer/service/core/task_watcher.h"
#include "transfer/service/log/row_names.h"
#include "transfer/service/log/task_hour.h"
#include "transfer/service/misc/options.h"
#include "transfer/service/misc/serial_queue.h"

namespace transfer::logs {

inline constexpr char kTaskHoursHash[] = "zerin:taskhours";
inline constexpr size_t kLogTaskHourQueue = 100;
inline constexpr std::chrono::milliseconds kLogTaskHourHandOverWait{10000};

// Thread-safe. The watcher operations rely on the task hub passing task
// notifications one at a time (read-modify-write of a record).
class LogTaskHour final : public core::TaskWatcher {
 public:
  LogTaskHour(WriterDeps deps, std::shared_ptr<osvik::cache::RedisPool> redis, misc::WatcherOptions options = {},
              std::chrono::milliseconds hand_over_wait = kLogTaskHourHandOverWait);
  // Writes what is still queued, then ends the writer.
  ~LogTaskHour() override;

  // The index of at most n records over "zerin:taskhours" (3600 s idle,
  // a pass every 600 s). "CreateTaskHourCache failed" without a Redis pool.
  // REQUIRES: once, before the task engine runs.
  [[nodiscard]] platform::Status CreateTaskHourCache(int n);

  // The open records of the project's running tasks, each with its task
  // attached, in the order of the active set; a task without a record or
  // row is left out. The active set's read error is returned.
  [[nodiscard]] platform::Result<std::vector<TaskHour>> GetActiveHourTasks(core::TaskManage& tasks,
                                                                           const std::string& project_id);
  // The task's record; kNotFound "no task hour" when none, kInvalid when it
  // does not decode.
  [[nodiscard]] platform::Result<TaskHour> GetTaskHour(const std::string& task_id);

  void WaitIdle() {
    hand_over_.WaitIdle();
    queue_.WaitIdle();
  }
  // queued: rows handed over; dropped: rows given up (a full backlog, or a
  // writer's queue that stayed full, final after WaitIdle); failed: inserts
  // that failed. Each loss is logged at ERROR.
  misc::Counts counts() const { return counters_.Get(); }

  // A record from the task's start (a repeated start keeps the open one);
  // each progress report moves it on or closes the hour; the end closes
  // the last hour and the record, so nothing writes a row for it again.
  void OnTaskCreate(const core::Task&) override {}
  void OnTaskEnd(const core::Task& task) override;
  void OnTaskRunning(const core::Task& task, const msg::TaskState& report) override;
  // The reports of a batch move one read record on, written back once.
  void OnTaskRunningBatch(const std::vector<core::TaskRunning>& batch) override;
  void OnTaskStart(const core::Task& task) override;

 private:
  // Moves h on by one report (the task as it stood after it).
  void applyReport(TaskHour& h, const core::Task& task, const msg::TaskState& report);
  void put(const TaskHour& h);
  void queueRow(models::LogTaskHour row);
  void handOver(models::LogTaskHour& row);
  void write(models::LogTaskHour& row);

  WriterDeps deps_;
  std::shared_ptr<osvik::cache::RedisPool> redis_;
  misc::WatcherOptions options_;
  std::chrono::milliseconds hand_over_wait_;
  RowNames names_;
  std::unique_ptr<osvik::cache::LRUCache> cache_;
  misc::Counters counters_;
  misc::SerialQueue<models::LogTaskHour> queue_;  // its writer uses the members above
  // Rows on their way into queue_: the watcher operations never wait.
  misc::SerialQueue<models::LogTaskHour> hand_over_;  // last: it feeds queue_
};

}  // namespace transfer::logs
