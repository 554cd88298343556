// The zone's own tables: node (every transfer node that ever registered),
// config (named settings; row "zone" holds the zone's identity) and
// manage_center (the transfer deployments this zone serves) and task_node
// (which node runs each task, the durable copy of the map in Redis).
// Records, declarations and the start-up sync.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/result.h"
#include "platform/db/db.h"
#include "platform/db/table.h"

namespace zone::models {

using platform::db::Executor;

// One row of table node.
struct Node {
  std::string id;        // 24 hex digits, or the cloud instance id
  std::string password;  // verifier of the node's password (see service/secrets.h), never the password
  std::string addr;      // IP literal at which the zone calls the node
  bool enable = false;   // logged in and not yet found offline
  bool forbidden = false;
  std::string public_ip;       // address handed to clients as the task host
  int priority = 0;            // smaller sorts first
  int rx_bandwidth = 0;        // units of 1,048,576 bits per second
  int tx_bandwidth = 0;        // same unit
  std::string description;     // at most 100 characters
  std::string interface_addr;  // one of the node's interface addresses
  int64_t last_login_at = 0;   // Unix seconds; 0 = never
  int64_t last_update_at = 0;  // Unix seconds of the last keepalive, written when found offline
  int64_t create_at = 0;
  int64_t update_at = 0;
};

// One row of table config.
struct Config {
  int64_t id = 0;
  std::string name;
  std::string content;
  int64_t create_at = 0;
  int64_t update_at = 0;
};

// One row of table manage_center.
struct ManageCenter {
  int64_t id = 0;
  std::string codename;  // the deployment's code name
  std::string url;       // base URL of its transfer service
  std::string description;
};

// One row of table task_node: the durable copy of the task-to-node map
// entry written when a task is dispatched (see service/task_node_map.h).
struct TaskNode {
  std::string task_id;
  std::string node_id;
  std::string owner;  // code name of the dispatching deployment
  int64_t create_at = 0;
};

inline constexpr int kDescriptionMaxLength = 100;
inline constexpr int kNodeIdMaxLength = 24;

const platform::db::Table<Node>& NodeTable();
const platform::db::Table<Config>& ConfigTable();
const platform::db::Table<ManageCenter>& ManageCenterTable();
const platform::db::Table<TaskNode>& TaskNodeTable();

// Creates the three tables, their missing columns and indexes.
[[nodiscard]] platform::Status SyncTables(Executor& db);

// The not-found error of every single-row read here: "model not existed".
platform::Status ErrNotExist();
bool IsNotExist(const platform::Status& s);

// A single-row read whose "no row" becomes ErrNotExist.
template <class R>
platform::Result<R> OneOrNotExist(platform::Result<R> r) {
  if (!r.ok() && IsNotExist(r.status())) return ErrNotExist();
  return r;
}

}  // namespace zone::models
