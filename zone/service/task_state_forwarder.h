// Task-state forwarding: a node's batch of task and segment states is
// checked against the task-to-node map (a state of a task that is not
// mapped to the reporting node is logged and dropped), grouped by
// manage-center code name, and each group is posted in the background to
// that deployment's "/zerin/api/v1/tasks/state" with the zone's token. A
// group holding a task-level end state gets 10 attempts, any other group
// 2, a pause apart. The accepted states also go, on the caller's thread, to
// the task-state sink (the zone's task manager).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "transfer/api/msg/outcome.h"
#include "transfer/api/msg/task.h"
#include "zone/service/runtime.h"
#include "zone/service/task_node_map.h"
#include "zone/service/tokens.h"

namespace zone::service {

// Hears every accepted batch, in the order the node's requests are handled.
class TaskStatesSink {
 public:
  virtual ~TaskStatesSink() = default;
  virtual void UpdateTasksState(const std::string& node_id, const std::vector<transfer::msg::TaskState>& states) = 0;
};

struct ForwarderOptions {
  std::chrono::milliseconds retry_pause{1000};  // after every failed attempt
  std::chrono::milliseconds timeout{5000};      // of one attempt
};

inline constexpr int kEndStateAttempts = 10;
inline constexpr int kOtherAttempts = 2;

// Owned by a shared_ptr: each forwarding task keeps the forwarder alive.
class TaskStateForwarder : public std::enable_shared_from_this<TaskStateForwarder> {
 public:
  // `db` is not owned and must outlive every forwarding task.
  TaskStateForwarder(platform::db::Executor& db, std::shared_ptr<const ZoneTokens> tokens,
                     std::shared_ptr<TaskNodeMap> tasks, Spawner spawn, ForwarderOptions options = {});

  // REQUIRES: called at start-up, before any batch.
  void SetSink(std::shared_ptr<TaskStatesSink> sink) { sink_ = std::move(sink); }

  // Handles one batch of node `node_id`: filters, starts one forwarding
  // task per code name and hands the accepted states to the sink. Never
  // waits for a deployment. When the task map cannot be read, nothing is
  // forwarded and its error is returned, so the node sends the batch again.
  [[nodiscard]] platform::Status UpdateTasksState(const std::string& node_id,
                                                  const std::vector<transfer::msg::TaskState>& states);

  // One delivery attempt of one group. Errors: the manage-center row's read
  // error ("model not existed" for an unknown code name), "Empty url", the
  // transport error, the deployment's Error (its status, errno, errmsg), or
  // the decoder's error for an answer that is not one.
  transfer::Outcome<> ReportTaskStates(const std::string& codename,
                                       const std::vector<transfer::msg::TaskState>& states);

  // kEndStateAttempts when the group holds an end state of a task or of a
  // segment (any state but 1), else kOtherAttempts.
  static int AttemptBudget(const std::vector<transfer::msg::TaskState>& states);

 private:
  platform::Result<std::vector<transfer::msg::TaskState>> accepted(
      const std::string& node_id, const std::vector<transfer::msg::TaskState>& states);
  void forward(const std::string& codename, const std::vector<transfer::msg::TaskState>& states);

  platform::db::Executor& db_;
  std::shared_ptr<const ZoneTokens> tokens_;
  std::shared_ptr<TaskNodeMap> tasks_;
  Spawner spawn_;
  ForwarderOptions options_;
  std::shared_ptr<TaskStatesSink> sink_;
};

}  // namespace zone::service
