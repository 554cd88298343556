// Which node runs each task, in Redis: "zerin:zone:task:<task id>:node"
// holds the node id for `lifetime` seconds after it was last written. The
// task routes write it when they dispatch a task to a node (and renew it);
// task-state forwarding reads it to accept a state only from the task's own
// node. Shared by every zone process on the same Redis database.
// Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "osvik/utils/cache/redis.h"
#include "platform/base/result.h"

namespace zone::service {

class TaskNodeMap {
 public:
  static constexpr int64_t kDefaultLifetimeSec = 60;

  // lifetime_sec 0 means kDefaultLifetimeSec. REQUIRES: pool not null.
  TaskNodeMap(std::shared_ptr<osvik::cache::RedisPool> pool, int64_t lifetime_sec = 0);

  static std::string Key(const std::string& task_id) { return "zerin:zone:task:" + task_id + ":node"; }

  // SETEX of every task's key to node_id, in one round trip.
  [[nodiscard]] platform::Status Add(const std::string& node_id, const std::vector<std::string>& task_ids);
  // The node of a task; kNotFound when the task is not mapped.
  [[nodiscard]] platform::Result<std::string> GetNodeID(const std::string& task_id);
  // The node of each task in order (nullopt: not mapped), in one round trip.
  [[nodiscard]] platform::Result<std::vector<std::optional<std::string>>> GetNodeIDs(
      const std::vector<std::string>& task_ids);

  int64_t lifetime_sec() const { return lifetime_sec_; }

 private:
  std::shared_ptr<osvik::cache::RedisPool> pool_;
  int64_t lifetime_sec_;
};

}  // namespace zone::service
