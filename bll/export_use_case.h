// The spreadsheet exports of the job reports: registering an export task
// for the background worker, cancelling one and reading its progress. The worker runs the
// export's steps (bll/export_steps.h); the console polls the progress
// record the steps write under "EXPORT_TI" + task id.
//
// The workbook is named by the task id followed by 128 random bits from
// the system's cryptographic source, "<id>-<32 hex digits>.xlsx", inside
// the report directory, which the console's web server publishes without
// asking who fetches: a report's address cannot be guessed from its task
// id. Thread-safe; everything it refers to must outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "bll/export_registry.h"
#include "bll/work_queues.h"
#include "domain/repos/queries.h"
#include "infras/repos/task_state_repos.h"
#include "platform/base/result.h"
#include "platform/db/db.h"

namespace bll {

// Where the console fetches a saved report: this and the file's name.
inline constexpr const char* kReportUrlPrefix = "assets/transfer_report/";

// `dir` joined with `name` by one "/" (none added when `dir` ends in one).
std::string JoinReportPath(const std::string& dir, const std::string& name);

// 32 lower-case hexadecimal digits from getrandom(2); kInternal when the
// source fails.
platform::Result<std::string> RandomPart();

class ExportUseCase {
 public:
  ExportUseCase(infras::repos::ExportStateRepo& states, platform::db::Db& main, WorkQueues& queues,
                ExportTaskStore& registry)
      : states_(&states), main_(&main), queues_(&queues), registry_(&registry) {}
  infras::repos::ExportStateRepo* States() const { return states_; }

  // Registers an export of the jobs `query` selects (its company kept with
  // the progress record), queues it, waiting while the queue is full, and
  // answers its task id (24 hexadecimal digits). kInvalid when `dir` is
  // empty (no report directory configured), kInternal when the random
  // source fails or the queues are closed; nothing is registered then.
  [[nodiscard]] platform::Result<std::string> ExportPackageJobs(const std::string& dir,
                                                                const domain::repos::PackageJobQuery& query,
                                                                int64_t time_offset) const;
  [[nodiscard]] platform::Result<std::string> ExportFileJobs(const std::string& dir,
                                                             const domain::repos::FileJobQuery& query,
                                                             int64_t time_offset) const;
  // Raises the cancel flag of the export `task_id` that this process's
  // worker runs or has queued. False, changing nothing, when it runs none
  // of that id (never started, ended, or left by an earlier run).
  [[nodiscard]] bool CancelExport(const std::string& task_id) const;
  // The progress record of export `task_id` (its company included).
  // kNotFound, "Get export state from cache error!", when there is none
  // (never written, expired, cancelled) or it cannot be read.
  [[nodiscard]] platform::Result<domain::models::ExportState> GetExportState(const std::string& task_id) const;

 private:
  template <class Q>
  platform::Result<std::string> start(const std::string& dir, const Q& query, int64_t time_offset) const;

  infras::repos::ExportStateRepo* states_;
  platform::db::Db* main_;
  WorkQueues* queues_;
  ExportTaskStore* registry_;
};

}  // namespace bll
