// The zones' task-state callback as one operation: a batch of progress
// reports is checked against the tasks' zones, stored once each (a resend
// skips what its failed attempt stored) and handed to the replays.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "transfer/msg/outcome.h"
#include "transfer/msg/task.h"
#include "transfer/service/core/task_manage.h"

namespace transfer::core {

// Stores each report of `batch` on its task's pending list and posts one
// replay per task stored to. `zone_id`: the zone the sender authenticated
// as; a report of a task of another zone is logged and skipped. Without it
// (no zone authentication) every task's reports are taken. Each task's row
// is read once per batch; a report of a task without a row, or one without
// a task id, is skipped silently.
//
// A resend of a batch (the same sender, the same reports) skips the reports
// its failed attempt stored (TaskManage::StoredOfBatch). When a read or a
// store fails, the rest of the batch is still tried, what was stored is
// remembered for the resend, and the first failure comes back as the ad
// hoc Error (500, 100, its text) the zone then sees; ok otherwise, and a
// resend that succeeds forgets its batch.
//
// Thread-safe, as TaskManage is.
Outcome<> StoreReportBatch(TaskManage& tasks, platform::db::Db& db, const std::optional<std::string>& zone_id,
                           const std::vector<msg::TaskState>& batch);

}  // namespace transfer::core
