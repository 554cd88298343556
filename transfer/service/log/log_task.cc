// The task log: a row at each task end, named and inserted by the pool.
#include "transfer/service/log/log_task.h"

#include "osvik/utils/log/log.h"
#include "transfer/models/tables.h"
#include "transfer/service/log/insert_row.h"

namespace transfer::logs {

// An ended task is copied into a row at once and then travels through two stages. OnTaskEnd puts
// the row in the hand-over queue without waiting; the handler there offers it to the pool and
// waits a limited time for room; a pool handler adds names and inserts. The copy lets the later
// stages work without the task object. A row can be given up at either queue, and the counters
// tell these losses from failed inserts.
models::LogTask LogTaskRow(const core::Task& task) {
  const models::Task& t = task.row;
  models::LogTask row;
  row.task_id = t.id;
  row.user_id = t.user_id;
  row.file_id = t.file_id;
  row.package_id = t.package_id;
  row.project_id = t.project_id;
  row.zone_id = t.zone_id;
  row.operation = t.operation;
  row.state = t.state;
  row.kesto_backend = t.kesto_backend;
  row.avg_bitrate = t.avg_bitrate;
  row.peer_ip = t.peer_ip;
  row.allocated_bitrate = t.allocated_bitrate;
  row.total_traffic = t.total_traffic;
  row.total_bytes = t.total_bytes;
  row.task_create_at = t.create_at;
  row.start_at = t.start_at;
  row.finish_at = t.finish_at;
  return row;
}

std::string DescribeLogTask(const models::LogTask& r) {
  std::string out;
  // Values are matched to labels by position alone, so a new field must go to the same place in
  // both lists. The labels average_bitrate, traffic and size print avg_bitrate, total_traffic and
  // total_bytes.
  osvik::log::Appendf(&out,
                      "{id:%s task_id:%s user_id:%s user_name:%s file_id:%s file_name:%s package_id:%s "
                      "package_name:%s project_id:%s project_name:%s zone_id:%s operation:%d state:%d "
                      "kesto_backend:%d average_bitrate:%d peer_ip:%s allocated_bitrate:%d traffic:%d size:%d "
                      "task_create_at:%d start_at:%d finish_at:%d root_user_id:%s root_user_name:%s}",
                      r.id, r.task_id, r.user_id, r.user_name, r.file_id, r.file_name, r.package_id, r.package_name,
                      r.project_id, r.project_name, r.zone_id, r.operation, r.state, r.kesto_backend, r.avg_bitrate,
                      r.peer_ip, r.allocated_bitrate, r.total_traffic, r.total_bytes, r.task_create_at, r.start_at,
                      r.finish_at, r.root_user_id, r.root_user_name);
  return out;
}

LogTask::LogTask(WriterDeps deps, misc::WatcherOptions options, int n, std::chrono::milliseconds hand_over_wait)
    : deps_(deps),
      names_(deps, options.use_manage_rpc),
      hand_over_wait_(hand_over_wait),
      pool_(n, [this](models::LogTask row) { return write(std::move(row)); }),
      hand_over_(misc::kHandOverBacklog, [this](models::LogTask& row) { handOver(row); }) {}

LogTask::~LogTask() = default;

void LogTask::OnTaskEnd(const core::Task& task) {
  models::LogTask row = LogTaskRow(task);
  OSVIK_DEBUGF("logtask input model: %s\n", DescribeLogTask(row));
  // Copied before the row is moved away, for the error line.
  const std::string task_id = row.task_id;
  // A wait of zero makes a full backlog fail at once instead of holding up the task engine.
  if (!hand_over_.PutFor(std::move(row), std::chrono::milliseconds(0))) {
    counters_.Dropped();
    OSVIK_ERRORF("logtask input model failed, %zu rows wait (task %s, row given up)\n", misc::kHandOverBacklog,
                 task_id);
    return;
  }
  counters_.Queued();
}

// Rows pass through here one after another, so while one waits for room in the pool, those behind
// it wait too. OnTaskEnd has already counted the row as queued, hence QueuedThenDropped and not
// Dropped.
void LogTask::handOver(models::LogTask& row) {
  if (auto s = pool_.PutWithin(row, hand_over_wait_); !s.ok()) {
    counters_.QueuedThenDropped();
    OSVIK_ERRORF("logtask input model failed,  %s (task %s, row given up)\n", s.message(), row.task_id);
  }
}

// Names are added before the debug line so that it shows them. A row still without an id gets one
// afterwards, in InsertLogRow.
platform::Status LogTask::write(models::LogTask row) {
  NameTaskRow(names_, row);
  OSVIK_DEBUGF("logtask real insert: %s\n", DescribeLogTask(row));
  return InsertLogRow(*deps_.db, models::LogTaskTable(), row, "task log", &counters_);
}

}  // namespace transfer::logs
