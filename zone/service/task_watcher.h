// What follows task events (the task-to-node map, the external
// scheduler's feed): the slots of the task hub (task_manage.h).
#pragma once

#include <string>
#include <vector>

#include "transfer/msg/task.h"

namespace zone::service {

// Called under the hub's mutex on the thread of the node's report. A
// watcher must not call back into the hub.
class TaskWatcher {
 public:
  virtual ~TaskWatcher() = default;
  virtual void OnTaskEnd(const std::string& node_id, const transfer::msg::TaskState& state) = 0;
  virtual void OnTaskStart(const std::string& node_id, const std::string& task_id) = 0;
  virtual void OnTasksRunning(const std::string& node_id, const std::vector<transfer::msg::TaskState>& states) = 0;
};

}  // namespace zone::service
