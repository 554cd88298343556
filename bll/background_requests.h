// The requests that the use cases hand to the background worker: a
// spreadsheet export of package jobs or file jobs, and a company deletion.
// They pass between threads of one process only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "bll/export_task.h"
#include "domain/repos/queries.h"

namespace bll {

// One export: the exporter (which belongs to the export's task from the
// moment the request is queued), the rows to export and the seconds added
// to every time written.
template <class Q>
struct JobsExportRequest {
  std::shared_ptr<bll::JobsExport<Q>> exporter;
  Q query;
  int64_t time_offset = 0;
};

using PkgJobsExportRequest = JobsExportRequest<domain::repos::PackageJobQuery>;
using FileJobsExportRequest = JobsExportRequest<domain::repos::FileJobQuery>;
using ExportRequest = std::variant<PkgJobsExportRequest, FileJobsExportRequest>;

// One company deletion under its task id.
struct DeleteRequest {
  std::string task_id;
  std::string company_id;
};

// The Redis key of an export's progress record.
inline std::string ExportStateKey(const std::string& task_id) { return "EXPORT_TI" + task_id; }

}  // namespace bll
