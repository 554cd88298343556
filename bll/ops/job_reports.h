// The package-job and file-job reports of both back ends: the jobs of a
// window joined row by row (bll/job_rows.h), within the caller's scope. A
// failed join is logged as a warning naming the report and leaves the row
// with what was found; a failed job query or workspace check fails the
// report before any row is built.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bll/error.h"
#include "bll/job_rows.h"
#include "bll/ops/scope.h"

namespace bll::ops {

// The "ws" filter's workspace: 404/108 "ws not found" when there is none
// or it lies outside the scope, 500/100 with the text for another failure.
std::optional<bll::Error> CheckReportWorkspace(domain::repos::IWorkspaceRepo& workspaces, const Scope& scope,
                                               const std::string& workspace_id);

struct PackageJobReport {
  int64_t total = 0;
  std::vector<PackageJobRow> rows;
};
// A company scope replaces the query's company with its own. A sort key
// that names no column of package_job or package (nor holds "name"):
// 400/107 "invalid param" before any query; a plain column is package_job's.
// A failed job query: 500/151 on the platform, 500/100 for a company; for a company
// also a failed read of a row's user names (500/100), which the platform
// logs and leaves out.
bll::Outcome<PackageJobReport> ListPackageJobs(const JobRepos& repos, const Scope& scope,
                                               domain::repos::PackageJobQuery query);

struct FileJobReport {
  int64_t total = 0;
  std::vector<FileJobRow> rows;
};
// Sort keys as for package jobs, over file_job and file. A failed job
// query: 500/100.
bll::Outcome<FileJobReport> ListFileJobs(const JobRepos& repos, const Scope& scope, domain::repos::FileJobQuery query);

}  // namespace bll::ops
