// The job reports.
#include "bll/ops/job_reports.h"

#include "bll/ops/sort_key.h"
#include "domain/models/tables.h"
#include "osvik/utils/log/log.h"

namespace bll::ops {

namespace m = domain::models;
namespace r = domain::repos;
using bll::Error;

namespace {

void warn(const char* what, const platform::Status& s) { OSVIK_WARNINGF("%s error = %s", what, s.message()); }

// The job table first: the joined tables share column names such as
// create_at. Keys naming "name" sort by the package's title or the file's
// name.
const ListKeys& PackageJobListKeys() {
  static const ListKeys keys{{&m::PackageJobTable().schema(), &m::PackageTable().schema()}, {}, "name"};
  return keys;
}

const ListKeys& FileJobListKeys() {
  static const ListKeys keys{{&m::FileJobTable().schema(), &m::FileTable().schema()}, {}, "name"};
  return keys;
}

}  // namespace

std::optional<Error> CheckReportWorkspace(r::IWorkspaceRepo& workspaces, const Scope& scope,
                                          const std::string& workspace_id) {
  auto ws = workspaces.GetByID(workspace_id);
  if (!ws.ok()) {
    if (r::IsNotFound(ws.status())) return bll::NewNotFoundError("ws not found");
    return bll::NewInternalServerError(ws.status().message());
  }
  // Another company's workspace answers as a missing one: its id cannot be
  // told from one that exists nowhere.
  if (!scope.Covers(ws->company_id)) return bll::NewNotFoundError("ws not found");
  return std::nullopt;
}

Outcome<PackageJobReport> ListPackageJobs(const JobRepos& repos, const Scope& scope, r::PackageJobQuery query) {
  if (!scope.Platform()) query.company_id = scope.company_id;
  if (auto e = CheckSortKeys(&query.orders, PackageJobListKeys())) return *e;
  auto found = repos.package_jobs->Find(&query);
  if (!found.ok()) {
    const std::string text = found.status().message();
    return scope.Platform() ? bll::NewDatabaseError(text) : bll::NewInternalServerError(text);
  }
  PackageJobReport report;
  report.total = found->total;
  PackageJobRows rows(repos);
  for (const auto& job : found->rows) {
    const size_t known = rows.PackagesRead();
    PackageJobRow row = rows.Enrich(job);
    // The company back end does not log a workspace it could not read, and
    // fails the request when the names cannot be read.
    const bool platform = scope.Platform();
    // An unreadable package is logged, a missing one is not; the row is
    // listed either way.
    if (row.package_error) warn("[GetPackageJobs] get package", *row.package_error);
    if (platform && rows.PackagesRead() != known && row.workspace_error) {
      warn("[GetPackageJobs] get ws", *row.workspace_error);
    }
    if (row.tasks_error)
      warn(platform ? "[GetPackageJobs] find tasks" : "[GetPackageJobs] find task", *row.tasks_error);
    if (row.jobs_error) {
      warn(platform ? "[GetPackageJobs] get sender and receivers by pkg" : "[GetPackageJobs] get sender and receivers",
           *row.jobs_error);
    }
    if (row.names_error) {
      if (!platform) return bll::NewInternalServerError(row.names_error->message());
      warn("[GetPackageJobs] find user by ids", *row.names_error);
    }
    report.rows.push_back(std::move(row));
  }
  return report;
}

Outcome<FileJobReport> ListFileJobs(const JobRepos& repos, const Scope& scope, r::FileJobQuery query) {
  if (!scope.Platform()) query.company_id = scope.company_id;
  if (auto e = CheckSortKeys(&query.orders, FileJobListKeys())) return *e;
  auto found = repos.file_jobs->Find(&query);
  if (!found.ok()) return bll::NewInternalServerError(found.status().message());
  FileJobReport report;
  report.total = found->total;
  FileJobRows rows(repos);
  report.rows.reserve(found->rows.size());
  for (const auto& job : found->rows) {
    FileJobRow row;
    row.job = job;
    rows.ReadTasks(row);
    if (row.tasks_error)
      warn(scope.Platform() ? "[GetFileJobs] find tasks" : "[GetFileJobs] find task", *row.tasks_error);
    report.rows.push_back(std::move(row));
  }
  for (FileJobRow& row : report.rows) {
    rows.Join(row);
    const bool platform = scope.Platform();
    if (row.package_error) warn("[GetFileJobs] get package", *row.package_error);
    if (row.jobs_error) {
      warn(platform ? "[GetFileJobs] get sender and receiver by pkg" : "[GetFileJobs] get pkgJob by pkg",
           *row.jobs_error);
    }
    if (row.file_error) warn("[GetFileJobs] get file by id", *row.file_error);
    if (row.workspace_error) {
      warn(platform ? "[GetFileJobs] get workspace by project id" : "[GetFileJobs] get workspace by id",
           *row.workspace_error);
    }
  }
  return report;
}

}  // namespace bll::ops
