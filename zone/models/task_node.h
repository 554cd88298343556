// Row operations on table task_node, the durable copy of the task-to-node
// map: one row per dispatched task until the task's end report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "zone/models/tables.h"

namespace zone::models {

// Writes the task's row (create_at now), replacing an earlier row of the
// same task id.
[[nodiscard]] platform::Status SaveTaskNode(Executor& db, TaskNode& row);
// The rows of the listed tasks that have one, in no fixed order.
[[nodiscard]] platform::Result<std::vector<TaskNode>> GetTaskNodes(Executor& db,
                                                                   const std::vector<std::string>& task_ids);
// Removes the task's row when it names `node_id`; a missing row is no error.
[[nodiscard]] platform::Status DeleteTaskNode(Executor& db, const std::string& task_id, const std::string& node_id);
// Removes every row created before `unix_seconds`; how many went.
[[nodiscard]] platform::Result<uint64_t> DeleteTaskNodesBefore(Executor& db, int64_t unix_seconds);

}  // namespace zone::models
