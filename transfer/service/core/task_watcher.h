// What the task engine tells its watchers. Every call arrives on the
// engine's thread, in registration order, under the task hub's mutex and
// with the task's Redis lock held; a watcher must not call back into the
// task hub, and slow work goes to the watcher's own queue.
#pragma once

#include <vector>

#include "transfer/msg/task.h"
#include "transfer/service/core/task.h"

namespace transfer::core {

// One applied segment report and the task as it stood right after it.
struct TaskRunning {
  Task task;
  msg::TaskState report;
};

class TaskWatcher {
 public:
  virtual ~TaskWatcher() = default;
  // A task row was created (state 0).
  virtual void OnTaskCreate(const Task& task) = 0;
  // The task ended: by an end report, or forced. Sent once per task.
  virtual void OnTaskEnd(const Task& task) = 0;
  // A segment report of the task was applied (whatever its state).
  virtual void OnTaskRunning(const Task& task, const msg::TaskState& report) = 0;
  // Segment reports of one task that one replay applied one after the
  // other, oldest first, with nothing else announced between them (at
  // least one). A watcher that can take them in one step overrides this;
  // by default OnTaskRunning for each, in order.
  virtual void OnTaskRunningBatch(const std::vector<TaskRunning>& batch) {
    for (const TaskRunning& r : batch) OnTaskRunning(r.task, r.report);
  }
  // The task started (start_at was just set). Sent once per task.
  virtual void OnTaskStart(const Task& task) = 0;
};

}  // namespace transfer::core
