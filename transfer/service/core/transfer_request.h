// A client's transfer request (POST /files/:id/transfer) as one operation:
// checks the caller's membership and permission, prepares the file job,
// counts what is left and the quota, has the file's zone start an upload
// or download task on one of its nodes and records the task.
#pragma once

#include <functional>
#include <string>

#include "transfer/models/logs.h"
#include "transfer/msg/outcome.h"
#include "transfer/msg/settings.h"
#include "transfer/msg/transfer_request.h"
#include "transfer/service/core/deps.h"
#include "transfer/service/core/file_job_manage.h"
#include "transfer/service/core/package_delete.h"
#include "transfer/service/core/task_manage.h"

namespace transfer::core {

// What the operation works with; the engines outlive every call.
struct TransferParts {
  CoreDeps deps;  // the database, the management client, the zone clients' options
  Settings settings;
  FileJobManage* file_jobs = nullptr;
  TaskManage* tasks = nullptr;
  PackageDeleteManage* package_delete = nullptr;
  // Takes the operation-log row of a package's first transfer (queued; may wait for room).
  std::function<void(models::LogOperation)> log_operation;
};

// What the client asked, as the route read it.
struct TransferAsk {
  std::string user_id;    // the caller
  std::string file_id;    // the file of the route
  std::string client_ip;  // where the request came from: kept with the task and passed to the zone
  msg::TransferReq body;
};

// The answer's body: the encoded msg::TransferRsp, or "null" for a download
// that asked for no segment (the job is then finished). Failures are the
// Errors the route answers: 400/107 for an unknown operation or back end,
// 404/108 for a file or package job that is not there, 403 for a caller who
// is no member or may not transfer this way and for a busy upload, the
// management service's or the zone's error, 500/151 when a row is not
// stored (the zone's task is then stopped). Thread-safe.
Outcome<std::string> RequestTransfer(const TransferParts& parts, const TransferAsk& ask);

}  // namespace transfer::core
