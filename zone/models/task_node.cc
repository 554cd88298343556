// Row operations on table task_node.
#include "zone/models/task_node.h"

#include "platform/db/value.h"

namespace zone::models {

// Keeps the stored task-to-node rows, one for each task. A save first deletes the row with the
// same task_id, because the insert would otherwise collide with the primary key.
platform::Status SaveTaskNode(Executor& db, TaskNode& row) {
  auto gone = TaskNodeTable().Find().Eq("task_id", row.task_id).Delete(db);
  if (!gone.ok()) return gone.status();
  return TaskNodeTable().Insert(db, row);
}

platform::Result<std::vector<TaskNode>> GetTaskNodes(Executor& db, const std::vector<std::string>& task_ids) {
  // Returns early so that In is not given an empty list.
  if (task_ids.empty()) return std::vector<TaskNode>{};
  std::vector<platform::db::Value> ids(task_ids.begin(), task_ids.end());
  return TaskNodeTable().Find().In("task_id", ids).All(db);
}

// Matching both columns protects a newer dispatch: if a task moved from node A to B, a late delete
// naming A leaves B's row.
platform::Status DeleteTaskNode(Executor& db, const std::string& task_id, const std::string& node_id) {
  auto gone = TaskNodeTable().Find().Eq("task_id", task_id).Eq("node_id", node_id).Delete(db);
  return gone.ok() ? platform::Status::Ok() : gone.status();
}

// A row created exactly at unix_seconds stays.
platform::Result<uint64_t> DeleteTaskNodesBefore(Executor& db, int64_t unix_seconds) {
  return TaskNodeTable().Find().Where("`create_at` < ?", platform::db::Time{unix_seconds}).Delete(db);
}

}  // namespace zone::models
