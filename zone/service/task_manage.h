// Task events and their hub: every batch of states a node reports is split
// into task starts, running segment states and task ends, and each goes to
// the task watchers (the task-to-node map, then the external scheduler's
// feed) in the order they were added.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"
#include "transfer/msg/task.h"
#include "zone/service/task_state_forwarder.h"
#include "zone/service/task_watcher.h"

namespace zone::service {

// The process-wide TaskMng. Thread-safe.
class TaskManage : public TaskStatesSink {
 public:
  // Appends a watcher; null is ignored. Meant for start-up.
  void AddWatcher(std::shared_ptr<TaskWatcher> watcher);

  // Each calls the matching operation of every watcher in order, all under
  // the hub's mutex.
  void NotifyStart(const std::string& node_id, const std::string& task_id);
  void NotifyRunning(const std::string& node_id, const std::vector<transfer::msg::TaskState>& states);
  void NotifyEnd(const std::string& node_id, const transfer::msg::TaskState& state);

  // One report: a state with a segment id is running; a task-level state 1
  // is a start; any other task-level state an end. Starts in report order,
  // then all running states at once (when there are any), then the ends.
  void UpdateTasksState(const std::string& node_id, const std::vector<transfer::msg::TaskState>& states) override;

 private:
  platform::Mutex mu_;
  std::vector<std::shared_ptr<TaskWatcher>> watchers_ GUARDED_BY(mu_);
};

}  // namespace zone::service
