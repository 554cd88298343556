// Which node runs each task, in Redis: "zerin:zone:task:<task id>:node"
// holds the node id and "zerin:zone:task:<task id>:owner" the code name of
// the deployment that asked for the task. The task routes write both when
// they dispatch the task; every report of the task by that node (start,
// running segments) renews them, so a task stays mapped for its whole life,
// also before its client connects; its end report leaves them for a short
// while more (late segment reports), then they lapse. A report from any
// other node renews nothing. Task-state forwarding reads the map to accept
// a state only from the task's own node; stop requests read it to reach
// that node. Shared by every zone process on the same Redis database.
// The dispatch also writes the entry to table task_node of the zone's
// database, the durable copy: a task whose Redis keys are missing (Redis
// lost its data) is restored from its row on the next read, and the row
// goes with the task's end report (rows of tasks that never report an end
// are swept after kDurableLifetimeSec). Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "osvik/utils/cache/redis.h"
#include "platform/base/result.h"
#include "platform/db/db.h"
#include "zone/service/runtime.h"
#include "zone/service/task_watcher.h"

namespace zone::service {

struct TaskRoute {
  std::string node_id;
  std::string owner;  // code name of the dispatching deployment; "" when unknown
};

class TaskNodeMap : public TaskWatcher {
 public:
  // Kept this long after the dispatch and after each report: a task silent
  // for that long is ended by its transfer service anyway.
  static constexpr int64_t kDefaultLifetimeSec = 600;
  // Kept this long after the task's end report.
  static constexpr int64_t kDefaultEndedLifetimeSec = 60;

  // A task's row is swept this long after its dispatch when no end came.
  static constexpr int64_t kDurableLifetimeSec = 7 * 24 * 3600;

  // 0 means the default. REQUIRES: pool not null; `db` outlives the map.
  TaskNodeMap(std::shared_ptr<osvik::cache::RedisPool> pool, platform::db::Executor& db, Clock clock,
              int64_t lifetime_sec = 0, int64_t ended_lifetime_sec = 0);

  static std::string Key(const std::string& task_id) { return "zerin:zone:task:" + task_id + ":node"; }
  static std::string OwnerKey(const std::string& task_id) { return "zerin:zone:task:" + task_id + ":owner"; }

  // Maps a dispatched task to its node and owner: its row, then both keys
  // SETEX lifetime in one round trip. Either failing fails the call.
  [[nodiscard]] platform::Status Dispatched(const std::string& node_id, const std::string& task_id,
                                            const std::string& owner);
  // Gives every listed task that maps to node_id the lifetime again; tasks
  // that map to another node or to none are left alone. One round trip.
  [[nodiscard]] platform::Status Renew(const std::string& node_id, const std::vector<std::string>& task_ids,
                                       int64_t lifetime_sec);

  // The node of each task in order (nullopt: not mapped), in one round trip
  // (plus a database read and a restore for tasks missing in Redis).
  [[nodiscard]] platform::Result<std::vector<std::optional<std::string>>> GetNodeIDs(
      const std::vector<std::string>& task_ids);
  // Node and owner of each task in order (nullopt: not mapped).
  [[nodiscard]] platform::Result<std::vector<std::optional<TaskRoute>>> GetRoutes(
      const std::vector<std::string>& task_ids);

  // Watcher slots: a start or running report renews the task (a failure is
  // logged); an end report shortens its life to ended_lifetime_sec and
  // removes its row.
  void OnTaskEnd(const std::string& node_id, const transfer::msg::TaskState& state) override;
  void OnTaskStart(const std::string& node_id, const std::string& task_id) override;
  void OnTasksRunning(const std::string& node_id, const std::vector<transfer::msg::TaskState>& states) override;

  int64_t lifetime_sec() const { return lifetime_sec_; }
  int64_t ended_lifetime_sec() const { return ended_lifetime_sec_; }

 private:
  [[nodiscard]] platform::Result<std::vector<platform::redis::Reply>> mget(const std::vector<std::string>& keys);
  // Fills the unmapped entries of *routes from table task_node and writes
  // what it found back to Redis.
  [[nodiscard]] platform::Status restore(const std::vector<std::string>& task_ids,
                                         std::vector<std::optional<TaskRoute>>* routes);
  // Drops rows past kDurableLifetimeSec, at most once an hour.
  void sweep();

  std::shared_ptr<osvik::cache::RedisPool> pool_;
  platform::db::Executor& db_;
  Clock clock_;
  std::atomic<int64_t> next_sweep_{0};
  int64_t lifetime_sec_;
  int64_t ended_lifetime_sec_;
};

}  // namespace zone::service
