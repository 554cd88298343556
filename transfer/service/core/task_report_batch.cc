// StoreReportBatch: ownership, the resend bookkeeping and the store of one
// batch of task reports.
#include "transfer/service/core/task_report_batch.h"

#include <map>
#include <set>

#include "osvik/utils/log/log.h"
#include "transfer/models/common.h"
#include "transfer/models/task.h"

namespace transfer::core {

Outcome<> StoreReportBatch(TaskManage& tasks, platform::db::Db& db, const std::optional<std::string>& zone_id,
                           const std::vector<msg::TaskState>& batch) {
  const std::string sender = zone_id.value_or(std::string());
  const std::string batch_key = TaskManage::BatchKey(sender, batch);
  // A resend of a batch that failed part-way skips what the failed
  // attempt stored: a report stored twice is applied twice.
  const std::set<size_t> earlier = tasks.StoredOfBatch(batch_key);
  std::set<size_t> stored_at = earlier;
  std::set<std::string> stored;
  std::map<std::string, std::string> zone_of;  // task id -> its zone, as read for this batch
  std::optional<Error> failure;
  for (size_t i = 0; i < batch.size(); ++i) {
    const msg::TaskState& st = batch[i];
    if (st.task_id.empty()) continue;  // a null element or a report without task
    if (earlier.count(i) != 0) {
      stored.insert(st.task_id);
      continue;
    }
    // Each task's row is read once per batch.
    auto known = zone_of.find(st.task_id);
    if (known == zone_of.end()) {
      auto task = models::GetTask(db, st.task_id);
      if (!task.ok()) {
        if (models::IsNotExist(task.status())) continue;
        OSVIK_ERRORF("task state of %s not stored, %s\n", st.task_id, task.status());
        if (!failure) failure = AdHocError(task.status().message());
        continue;
      }
      known = zone_of.emplace(st.task_id, task->zone_id).first;
    }
    if (zone_id && known->second != *zone_id) {
      OSVIK_ERRORF("task state of %s from zone(%s) skipped: the task belongs to zone(%s)\n", st.task_id, *zone_id,
                   known->second);
      continue;
    }
    if (auto s = tasks.QueueTaskState(st); !s.ok()) {
      OSVIK_ERRORF("task state of %s not stored, %s\n", st.task_id, s);
      if (!failure) failure = AdHocError(s.message());
      continue;
    }
    stored.insert(st.task_id);
    stored_at.insert(i);
  }
  for (const std::string& id : stored) tasks.ProcessTaskStatesAsync(id);
  if (failure) {
    tasks.RememberStoredOfBatch(batch_key, stored_at);
    return *failure;
  }
  if (!earlier.empty()) tasks.ForgetBatch(batch_key);
  return {};
}

}  // namespace transfer::core
