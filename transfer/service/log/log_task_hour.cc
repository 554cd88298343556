// Hourly records under the task hub, and the writer of closed hours.
#include "transfer/service/log/log_task_hour.h"

#include <nlohmann/json.hpp>

#include "osvik/utils/cache/redis_map.h"
#include "osvik/utils/log/log.h"
#include "transfer/models/tables.h"
#include "transfer/service/log/insert_row.h"

namespace transfer::logs {

// Keeps one hourly record per task in a cache and writes a row whenever an hour closes or the task
// ends. A start opens the record; each report is a cycle of read, apply and put; the end closes
// it. Rows then pass from hand_over_, which takes them without waiting, to queue_, whose handler
// adds names and inserts. CreateTaskHourCache has to succeed first, since without a cache the
// callbacks do nothing.
LogTaskHour::LogTaskHour(WriterDeps deps, std::shared_ptr<osvik::cache::RedisPool> redis, misc::WatcherOptions options,
                         std::chrono::milliseconds hand_over_wait)
    : deps_(deps),
      redis_(std::move(redis)),
      options_(std::move(options)),
      hand_over_wait_(hand_over_wait),
      names_(deps, options_.use_manage_rpc),
      queue_(kLogTaskHourQueue, [this](models::LogTaskHour& row) { write(row); }),
      hand_over_(misc::kHandOverBacklog, [this](models::LogTaskHour& row) { handOver(row); }) {}

LogTaskHour::~LogTaskHour() = default;

platform::Status LogTaskHour::CreateTaskHourCache(int n) {
  if (redis_) {
    cache_ = osvik::cache::LRUCache::New2(osvik::cache::RedisMap::New(redis_, kTaskHoursHash), n,
                                          std::chrono::seconds(3600), std::chrono::seconds(600));
  }
  // Without redis_ no cache is made, and this is how the caller learns of it.
  if (!cache_) return {platform::Code::kInternal, "CreateTaskHourCache failed"};
  return {};
}

// The record is decoded from cached text, so the caller holds a copy: changes reach the cache only
// through put.
platform::Result<TaskHour> LogTaskHour::GetTaskHour(const std::string& task_id) {
  if (!cache_) return platform::Status{platform::Code::kInternal, "no task hour cache"};
  auto text = cache_->Get(task_id);
  if (!text) return platform::Status{platform::Code::kNotFound, "no task hour"};
  TaskHour h;
  if (auto s = DecodeTaskHour(*text, &h); !s.ok()) return s;
  return h;
}

// The key is taken from h.task, so the task must be set before a record is stored. A failed save
// is only logged.
void LogTaskHour::put(const TaskHour& h) {
  if (!cache_) return;
  if (auto s = cache_->Put(h.task.row.id, TaskHourJson(h)); !s.ok()) {
    OSVIK_WARNINGF("task hour of %s not saved: %s\n", h.task.row.id, s.message());
  }
}

void LogTaskHour::queueRow(models::LogTaskHour row) {
  const std::string what = row.task_id;
  if (!hand_over_.PutFor(std::move(row), std::chrono::milliseconds(0))) {
    counters_.Dropped();
    OSVIK_ERRORF("hourly statistics row of task %s given up: %zu rows wait for the writer\n", what,
                 misc::kHandOverBacklog);
    return;
  }
  counters_.Queued();
}

// The row is already counted as queued, so giving it up here corrects that count. Its task id is
// copied first because the row is moved into the call.
void LogTaskHour::handOver(models::LogTaskHour& row) {
  const std::string what = row.task_id;
  if (!queue_.PutFor(std::move(row), hand_over_wait_)) {
    counters_.QueuedThenDropped();
    OSVIK_ERRORF("hourly statistics row of task %s given up: the writer's queue stayed full\n", what);
  }
}

void LogTaskHour::OnTaskStart(const core::Task& task) {
  if (!cache_) return;
  // A closed record stops this as well: a start that arrives after the end opens no new hour while
  // the record is still cached.
  if (cache_->Get(task.row.id)) return;  // a repeated start keeps the open hour
  const int64_t s = task.row.start_at > 0 ? task.row.start_at : options_.Now();
  TaskHour h = NewTaskHour(s, task.rt_total_traffic, task.rt_total_bytes);
  h.task = task;
  put(h);
}

void LogTaskHour::applyReport(TaskHour& h, const core::Task& task, const msg::TaskState& report) {
  h.task = task;
  // A report without a timestamp is placed at the current time.
  const int64_t t = report.timestamp > 0 ? report.timestamp : options_.Now();
  std::optional<models::LogTaskHour> closed =
      ApplyReport(h, t, report.bitrate, task.rt_total_traffic, task.rt_total_bytes);
  // A report closes at most one hour. Its row is queued here, while the caller still has to put h,
  // which carries on as the open record.
  if (closed) queueRow(std::move(*closed));
}

void LogTaskHour::OnTaskRunning(const core::Task& task, const msg::TaskState& report) {
  auto h = GetTaskHour(task.row.id);
  if (!h.ok() || h->closed) return;
  applyReport(*h, task, report);
  put(*h);
}

// The record is looked up by the first entry's task and used for them all, so a batch must hold
// reports of a single task, in the order they are to be applied. Fifty reports then cost one read
// and one save instead of fifty of each.
void LogTaskHour::OnTaskRunningBatch(const std::vector<core::TaskRunning>& batch) {
  if (batch.empty()) return;
  auto h = GetTaskHour(batch.front().task.row.id);
  if (!h.ok() || h->closed) return;
  for (const core::TaskRunning& r : batch) applyReport(*h, r.task, r.report);
  put(*h);
}

void LogTaskHour::OnTaskEnd(const core::Task& task) {
  auto h = GetTaskHour(task.row.id);
  if (!h.ok() || h->closed) return;
  h->task = task;
  // The last hour is ended with the totals and finish time of the task's row, not the running
  // totals that reports use.
  h->rt_total_traffic = task.row.total_traffic;
  h->rt_total_bytes = task.row.total_bytes;
  h->update_timestamp = task.row.finish_at > 0 ? task.row.finish_at : options_.Now();
  models::LogTaskHour row = EndHour(*h);
  // The record is kept and marked closed, not removed, so that a late report or a second end finds
  // it and adds no further row.
  h->closed = true;
  put(*h);
  queueRow(std::move(row));
}

// The insert's status is not passed on, as InsertLogRow counts and logs a failure itself.
void LogTaskHour::write(models::LogTaskHour& row) {
  NameTaskRow(names_, row);
  (void)InsertLogRow(*deps_.db, models::LogTaskHourTable(), row, "hourly statistics", &counters_);
}

platform::Result<std::vector<TaskHour>> LogTaskHour::GetActiveHourTasks(core::TaskManage& tasks,
                                                                        const std::string& project_id) {
  auto ids = tasks.GetActiveTasks(project_id);
  if (!ids.ok()) return ids.status();
  std::vector<TaskHour> out;
  for (const std::string& id : *ids) {
    auto h = GetTaskHour(id);
    // An active task without a readable record, or one that can no longer be fetched, is left out,
    // so the result may be shorter than the id list or empty without being an error.
    if (!h.ok()) continue;
    auto t = tasks.GetTask(id);
    if (!t.ok()) continue;
    // The cached task dates from the last saved event, so the current one replaces it in the
    // answer; the cache is not changed.
    h->task = std::move(*t);
    out.push_back(std::move(*h));
  }
  return out;
}

}  // namespace transfer::logs
