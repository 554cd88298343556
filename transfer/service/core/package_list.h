// Who may see which packages: the checks of a client's package list (GET
// /packages) and of one package (GET /packages/:id), and the reads they
// are answered from.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "transfer/models/package.h"
#include "transfer/models/package_job.h"
#include "transfer/msg/outcome.h"
#include "transfer/msg/pagination.h"
#include "transfer/service/core/package_job.h"
#include "transfer/service/core/package_request.h"

namespace transfer::core {

// The package jobs `filter` selects, paged by `paging` (its total set)
// when given. With a project: its record is read (the management
// service's failure as answered) and kept in *project when use_manage_rpc,
// and the caller must be a member; `own` false (another user's or
// everybody's list) also needs the role to see packages (403/106).
// 500/151 when the jobs cannot be read. REQUIRES: `own` or a project.
Outcome<std::vector<models::PackageJob>> ListPackageJobs(const PackageParts& parts, const std::string& caller,
                                                         const std::string& project_id, bool own,
                                                         const models::PackageJobFilter& filter, Pagination* paging,
                                                         std::optional<msg::Project>* project);

// The package as the caller may see it, with the caller's job of
// `operation` (1 upload, 2 download; 0 none) in *job: 404/108 without such
// a job or package, 500/151 when the job cannot be read; the caller must
// be a member of its project, and without a job hold the role to see
// packages (403/106).
Outcome<models::Package> PackageOfCaller(const PackageParts& parts, const std::string& caller,
                                         const std::string& package_id, int operation, std::optional<PackageJob>* job);

}  // namespace transfer::core
