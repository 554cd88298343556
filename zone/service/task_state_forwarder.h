// Task-state forwarding: a node's batch of task and segment states is
// checked against the task-to-node map (a state of a task that is not
// mapped to the reporting node is logged and dropped), grouped by
// manage-center code name, and each group is posted in the background to
// that deployment's "/zerin/api/v1/tasks/state" with the zone's token. A
// group holding an end state gets 10 attempts, any other group 2, a pause
// apart. A deployment that refuses a group for its backlog (status 503)
// gets it again, a pause later, for as long as it refuses: such a group is
// never dropped. Each deployment has its own bounded queue of groups and
// one sender, which exists only while its queue has work and has one post
// in flight at a time, so a deployment gets the groups in the order they
// were queued; while several wait, consecutive ones go in one post. So a
// deployment that is down holds one thread and never delays another one's
// groups. A batch that does not fit is refused whole, so the node sends it
// again. The accepted states also go, on the caller's thread, to the
// task-state sink (the zone's task manager).
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"
#include "platform/db/db.h"
#include "transfer/msg/outcome.h"
#include "transfer/msg/task.h"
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
  size_t queue_capacity = 1000;                 // groups waiting per deployment
  size_t max_destinations = 64;                 // deployments with work at once
  // With at least merge_backlog groups waiting, a post takes consecutive
  // groups up to max_post_states states.
  size_t merge_backlog = 8;
  size_t max_post_states = 500;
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
  // group per code name on that deployment's queue and hands the accepted
  // states to the sink. Never waits for a deployment. When the task map
  // cannot be read, or a group finds its deployment's queue full (kBusy),
  // nothing is queued nor handed on and the error is returned, so the node
  // sends the batch again.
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
  platform::Result<std::vector<transfer::msg::TaskState>> accepted(const std::string& node_id,
                                                                   const std::vector<transfer::msg::TaskState>& states);
  using Group = std::vector<transfer::msg::TaskState>;
  // Queues every group or none; the workers to start are added to *start.
  platform::Status enqueue(const std::vector<std::string>& order, std::map<std::string, Group>* groups,
                           std::vector<std::string>* start);
  // Runs the deployment's queue until it is empty, then ends.
  void work(const std::string& codename);
  void forward(const std::string& codename, const Group& states);
  // An answer of the deployment that keeps the group for a later attempt.
  static bool isRefusal(const transfer::Fault& f);

  struct Destination {
    std::deque<Group> queue;
    bool sending = false;  // its work() loop runs
  };

  platform::db::Executor& db_;
  std::shared_ptr<const ZoneTokens> tokens_;
  std::shared_ptr<TaskNodeMap> tasks_;
  Spawner spawn_;
  ForwarderOptions options_;
  std::shared_ptr<TaskStatesSink> sink_;

  platform::Mutex mu_;
  // Deployments with queued or running groups; an entry goes with its
  // last worker.
  std::map<std::string, Destination> destinations_ GUARDED_BY(mu_);
};

}  // namespace zone::service
