// Table `task`: one upload or download of one file through one zone, and
// every query on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transfer/models/common.h"

namespace transfer::models {

// Task states.
inline constexpr int kTaskCreated = 0;
inline constexpr int kTaskRunning = 1;
inline constexpr int kTaskEnded = 2;
inline constexpr int kTaskAborted = 3;  // ended abnormally or forced

struct Task {
  std::string id;
  std::string user_id;
  std::string file_id;
  std::string package_id;
  std::string project_id;
  std::string zone_id;
  int operation = 0;
  int kesto_backend = 0;  // 0 UDP, 1 WebSocket
  int state = kTaskCreated;
  std::string peer_ip;  // up to 64 characters, so IPv6 peers fit
  uint64_t allocated_bitrate = 0;
  uint64_t avg_bitrate = 0;
  uint64_t min_bitrate = 0;
  uint64_t max_bitrate = 0;
  uint64_t total_traffic = 0;
  uint64_t total_bytes = 0;
  int64_t start_at = 0;
  int64_t finish_at = 0;
  int64_t create_at = 0;
  int64_t update_at = 0;
};

// The query of GetTasks: empty texts and operation <= 0 add no condition;
// state < 0 any state, 0 running tasks (state 1), > 0 ended (2 or 3).
struct TaskFilter {
  std::string user_id{};
  std::string file_id{};
  std::string package_id{};
  std::string project_id{};
  std::string zone_id{};
  int operation = 0;
  int state = -1;
};

[[nodiscard]] platform::Result<Task> GetTask(Executor& db, const std::string& id);
// Up to `n` tasks that have not ended (state 0 or 1, no finish time: a
// task that ended without traffic keeps state 0) whose id sorts after
// `after_id`, in id order: pages of a walk that rows changing meanwhile do
// not shift.
[[nodiscard]] platform::Result<std::vector<Task>> GetUnendedTasksAfter(Executor& db, const std::string& after_id,
                                                                       int n);
[[nodiscard]] platform::Result<std::vector<Task>> GetTasks(Executor& db, const TaskFilter& filter,
                                                           Pagination* page = nullptr);
[[nodiscard]] platform::Status TasksDeleteByPackageJob(Executor& tx, const std::string& user_id,
                                                       const std::string& package_id, int operation);
[[nodiscard]] platform::Status TasksDeleteByPackage(Executor& tx, const std::string& package_id);

}  // namespace transfer::models
