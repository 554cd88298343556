// Export tasks for a caller.
#include "bll/ops/exports.h"

#include "bll/background_requests.h"
#include "bll/ops/cache_key_log.h"

namespace bll::ops {

namespace m = domain::models;
using bll::Error;

namespace {

// Puts the caller's scope in front of the export use case. Starting an export narrows the query to
// a company caller's own company and returns a task id; polling and cancelling take that id and
// compare the company in the task's record with the scope. A platform caller's query is passed on
// as given.
Outcome<std::string> answer(const platform::Result<std::string>& id) {
  if (!id.ok()) return bll::NewInternalServerError(id.status().message());
  return *id;
}

platform::Result<m::ExportState> record(const ExportUseCase& exports, const std::string& task_id) {
  LogCacheKey(ExportStateKey(task_id));
  return exports.GetExportState(task_id);
}

}  // namespace

Outcome<std::string> StartPackageJobsExport(const ExportUseCase& exports, const Scope& scope, const std::string& dir,
                                            domain::repos::PackageJobQuery query, int64_t time_offset) {
  // Overwrites whatever company the query named instead of refusing it. The query is passed by
  // value, so the caller's own object is unchanged.
  if (!scope.Platform()) query.company_id = scope.company_id;
  return answer(exports.ExportPackageJobs(dir, query, time_offset));
}

Outcome<std::string> StartFileJobsExport(const ExportUseCase& exports, const Scope& scope, const std::string& dir,
                                         domain::repos::FileJobQuery query, int64_t time_offset) {
  if (!scope.Platform()) query.company_id = scope.company_id;
  return answer(exports.ExportFileJobs(dir, query, time_offset));
}

Outcome<m::ExportState> PollExport(const ExportUseCase& exports, const Scope& scope, const std::string& task_id) {
  auto state = record(exports, task_id);
  // The status is tested first because a failed read has no company to compare.
  if (!state.ok() || !scope.Covers(state->company_id)) return bll::NewNotFoundError("task id not exist!");
  return *state;
}

std::optional<Error> CancelExport(const ExportUseCase& exports, const Scope& scope, const std::string& task_id) {
  // A platform caller skips the record, so an export still running here can be cancelled even when
  // its record is gone. For a company caller the record is the only proof of ownership, so without
  // one the cancel flag is not raised.
  if (!scope.Platform()) {
    auto state = record(exports, task_id);
    if (!state.ok() || !scope.Covers(state->company_id)) return bll::ErrNotFound;
  }
  // An export no worker here runs (ended, or left by a killed run) cannot
  // be cancelled: answered as a missing task, not as a success that
  // changes nothing.
  if (!exports.CancelExport(task_id)) {
    return scope.Platform() ? bll::NewNotFoundError("task id not exist!") : bll::ErrNotFound;
  }
  return std::nullopt;
}

}  // namespace bll::ops
