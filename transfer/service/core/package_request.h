// A client's package creation (POST /packages) and file additions (PUT
// /packages/:id/files) as operations: they check the caller and the
// company's quota, choose the segment layout from the project and store
// the package, its files and jobs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "transfer/models/file.h"
#include "transfer/models/logs.h"
#include "transfer/models/package.h"
#include "transfer/msg/outcome.h"
#include "transfer/msg/settings.h"
#include "transfer/service/core/deps.h"
#include "transfer/service/core/package_creation.h"
#include "transfer/service/core/package_job_manage.h"

namespace transfer::core {

// What the operations work with; the engines outlive every call.
struct PackageParts {
  CoreDeps deps;  // the database and the management client
  Settings settings;
  PackageCreation* creation = nullptr;
  PackageJobManage* package_jobs = nullptr;
  // Takes the operation-log row of a created package (queued; may wait for room).
  std::function<void(models::LogOperation)> log_operation;
};

// Texts longer than their columns are 400/107 before anything is read;
// then the project (with use_manage_rpc), the caller's membership, the
// receivers' (403/... ErrUsersDoNotBelongInThisWorkspace) and the caller's
// role to create (403/106); a file needing more segments than a file job
// records is 400/107; in enterprise mode the company's licence and storage
// quota; then the package, its files and jobs are stored (500/151 when
// not) and the operation-log row is queued (`client_ip` in it).
//
// `package` holds the request's project_id, title, notes (trimmed, within
// their bounds) and num_files; `receivers` come without repeats;
// `declared_size` is the request's "size". On success `package` and
// `files` are the stored rows, with ids and derived fields.
Outcome<> CreatePackageRequest(const PackageParts& parts, const std::string& user_id, const std::string& client_ip,
                               uint64_t declared_size, const std::vector<std::string>& receivers,
                               models::Package& package, std::vector<models::File>& files);

// Adds `files` to the package of the caller's upload job: 400/107 for a
// text longer than its column or a file of too many segments, 404/108
// without a live upload job, the project's and membership's failures, the
// company's quota in enterprise mode, 500/151 when not stored. An empty
// list closes the package. On success `files` are the stored rows.
Outcome<> AppendFilesRequest(const PackageParts& parts, const std::string& user_id, const std::string& package_id,
                             std::vector<models::File>& files);

}  // namespace transfer::core
