// Queries on the task table.
#include "transfer/models/task.h"

#include "transfer/models/query_util.h"
#include "transfer/models/tables.h"

namespace transfer::models {
namespace {

// The conditions of a TaskFilter, ANDed; the two-state test is bracketed.
platform::db::Query<Task> genSessByTaskFilter(const TaskFilter& f) {
  auto q = TaskTable().Find();
  if (!f.user_id.empty()) q.Eq("user_id", f.user_id);
  if (!f.file_id.empty()) q.Eq("file_id", f.file_id);
  if (!f.package_id.empty()) q.Eq("package_id", f.package_id);
  if (!f.project_id.empty()) q.Eq("project_id", f.project_id);
  if (!f.zone_id.empty()) q.Eq("zone_id", f.zone_id);
  if (f.operation > 0) q.Eq("operation", f.operation);
  // Filter value 0 asks for running tasks, not for the stored state 0, so a task still in
  // kTaskCreated is found only with a negative filter state.
  if (f.state == 0) q.Eq("state", kTaskRunning);
  // Every positive value selects both end states: a filter state of 3 also returns tasks stored
  // with state 2.
  if (f.state > 0) q.Where("(`task`.`state` = ? OR `task`.`state` = ?)", kTaskEnded, kTaskAborted);
  return q;
}

}  // namespace

platform::Result<Task> GetTask(Executor& db, const std::string& id) { return OneOrNotExist(TaskTable().Get(db, id)); }

platform::Result<std::vector<Task>> GetUnendedTasksAfter(Executor& db, const std::string& after_id, int n) {
  // The finish test needs NULL in the column; a row storing 0, the default of Task::finish_at,
  // would not match.
  return TaskTable()
      .Find()
      .Where("(`task`.`state` = ? OR `task`.`state` = ?) AND `task`.`finish_at` IS NULL", kTaskCreated, kTaskRunning)
      .Where("`task`.`id` > ?", after_id)
      .OrderBy("id")
      .Limit(n)
      .All(db);
}

platform::Result<std::vector<Task>> GetTasks(Executor& db, const TaskFilter& filter, Pagination* page) {
  return AllPaged(db, genSessByTaskFilter(filter), page);
}

platform::Status TasksDeleteByPackageJob(Executor& tx, const std::string& user_id, const std::string& package_id,
                                         int operation) {
  // The operation is matched as given, whereas TaskFilter drops a value of 0 or less. State plays
  // no part, so running tasks go too.
  return Done(
      TaskTable().Find().Eq("user_id", user_id).Eq("package_id", package_id).Eq("operation", operation).Delete(tx));
}

platform::Status TasksDeleteByPackage(Executor& tx, const std::string& package_id) {
  // Takes the tasks of all users and operations of the package.
  return Done(TaskTable().Find().Eq("package_id", package_id).Delete(tx));
}

}  // namespace transfer::models
