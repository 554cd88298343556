// The task event hub.
#include "zone/service/task_manage.h"

namespace zone::service {

using transfer::msg::TaskState;

// Sorts each reported batch by kind of event and passes it to the registered watchers in turn.
// Callbacks run on the reporting thread while the mutex is held, so a slow watcher delays every
// other notification and also AddWatcher.
void TaskManage::AddWatcher(std::shared_ptr<TaskWatcher> watcher) {
  if (!watcher) return;
  platform::MutexLock lock(mu_);
  watchers_.push_back(std::move(watcher));
}

void TaskManage::NotifyStart(const std::string& node_id, const std::string& task_id) {
  platform::MutexLock lock(mu_);
  for (const auto& w : watchers_) w->OnTaskStart(node_id, task_id);
}

void TaskManage::NotifyRunning(const std::string& node_id, const std::vector<TaskState>& states) {
  platform::MutexLock lock(mu_);
  for (const auto& w : watchers_) w->OnTasksRunning(node_id, states);
}

void TaskManage::NotifyEnd(const std::string& node_id, const TaskState& state) {
  platform::MutexLock lock(mu_);
  for (const auto& w : watchers_) w->OnTaskEnd(node_id, state);
}

void TaskManage::UpdateTasksState(const std::string& node_id, const std::vector<TaskState>& states) {
  std::vector<std::string> starts;
  std::vector<TaskState> running;
  // These pointers refer into the caller's batch, which stays alive and unchanged until the last
  // notification below.
  std::vector<const TaskState*> ends;
  for (const auto& s : states) {
    if (!s.IsTaskReport()) {
      running.push_back(s);
    } else if (s.state == 1) {
      starts.push_back(s.task_id);
    } else {
      ends.push_back(&s);
    }
  }
  // A report of end A, running B, start C is delivered as start C, running B, end A. The mutex is
  // taken anew for each notification, so events of two concurrent reports may interleave.
  for (const auto& id : starts) NotifyStart(node_id, id);
  if (!running.empty()) NotifyRunning(node_id, running);
  for (const auto* s : ends) NotifyEnd(node_id, *s);
}

}  // namespace zone::service
