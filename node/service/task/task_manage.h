// The node's running tasks by task id: registration, stop requests, the walk
// of the load report, the reports' way to the zone, and the periodic report
// of every segment being served.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "node/service/task/task.h"
#include "platform/base/mutex.h"
#include "platform/base/result.h"
#include "platform/base/thread_annotations.h"
#include "transfer/msg/outcome.h"
#include "transfer/msg/task.h"

namespace node::service::task {

// Sends states to the zone (the zone client's ReportTaskStates).
using StateReporter = std::function<transfer::Outcome<>(const std::vector<transfer::msg::TaskState>&)>;

// Thread-safe. Lock order: the manager's lock, then a task's.
class TaskManage {
 public:
  explicit TaskManage(StateReporter reporter,
                      std::chrono::milliseconds state_report_interval = std::chrono::seconds(5));
  // Ends the periodic reporter.
  ~TaskManage();
  TaskManage(const TaskManage&) = delete;
  TaskManage& operator=(const TaskManage&) = delete;

  // Holds the task under its id. kConflict "task %s already exists"
  // (nothing changed) while another task has that id; kInvalid for null.
  [[nodiscard]] platform::Status AddTask(std::shared_ptr<Task> task);
  // Removes the id only while it holds `task`.
  void DelTask(const std::string& task_id, const Task* task);
  // Stops the task of that id; an unknown id is no failure. Always ok.
  transfer::Outcome<> StopTask(const std::string& task_id);
  // Stops every task held.
  void StopAll();
  // fn for every task held, in no fixed order, under the manager's lock
  // (fn must not call the manager).
  void WalkTasks(const std::function<void(Task&)>& fn);
  size_t Size() const;

  // Starts the periodic reporter on a thread of its own: every interval,
  // one call of the reporter with the record of each segment being served
  // (nothing when none is). Later calls do nothing.
  void Serve();
  // One round of that reporter.
  void ReportServing();

  // Sends the states; a failure is logged ("report states: %s") and
  // returned. An empty list sends nothing.
  transfer::Outcome<> Report(const std::vector<transfer::msg::TaskState>& states);

 private:
  const StateReporter reporter_;
  const std::chrono::milliseconds interval_;

  mutable platform::Mutex mu_;
  std::map<std::string, std::shared_ptr<Task>> tasks_ GUARDED_BY(mu_);

  platform::Mutex serve_mu_;
  std::condition_variable serve_cv_;
  bool stop_ GUARDED_BY(serve_mu_) = false;
  std::thread serve_thread_ GUARDED_BY(serve_mu_);
};

}  // namespace node::service::task
