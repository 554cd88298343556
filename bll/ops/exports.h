// Starting, polling and cancelling the spreadsheet exports for a caller:
// a company caller exports its own company's jobs only and sees and
// cancels only its own company's export tasks; another company's task id
// is answered as a missing one.
#pragma once

#include <string>

#include "bll/error.h"
#include "bll/export_use_case.h"
#include "bll/ops/scope.h"
#include "domain/models/task_state.h"

namespace bll::ops {

// The new task id; 500/100 with its text when the export cannot be
// registered (no report directory, closed queues).
bll::Outcome<std::string> StartPackageJobsExport(const ExportUseCase& exports, const Scope& scope,
                                                 const std::string& dir, domain::repos::PackageJobQuery query,
                                                 int64_t time_offset);
bll::Outcome<std::string> StartFileJobsExport(const ExportUseCase& exports, const Scope& scope, const std::string& dir,
                                              domain::repos::FileJobQuery query, int64_t time_offset);

// The progress record; 404/108 "task id not exist!" when there is none
// (never was, expired, cancelled) or it lies outside the scope.
bll::Outcome<domain::models::ExportState> PollExport(const ExportUseCase& exports, const Scope& scope,
                                                     const std::string& task_id);

// Raises the export's cancel flag. A task this process's worker does not
// run (ended, left by a killed run, unknown) answers 404/108: "task id not
// exist!" on the platform, "not found" for a company caller, who gets the
// same for a task without a record or of another company.
std::optional<bll::Error> CancelExport(const ExportUseCase& exports, const Scope& scope, const std::string& task_id);

}  // namespace bll::ops
