// One running spreadsheet export of package jobs or file jobs, owned by the
// background worker task that runs it. Its phases (creating the workbook,
// writing the rows, saving or discarding it) are the worker's; the record
// only carries the state they share. A cancel request from another thread
// sets `cancel`, which the worker checks before each row.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "domain/repos/queries.h"
#include "infras/repos/task_state_repos.h"
#include "platform/base/result.h"
#include "platform/db/db.h"

namespace bll {

// The workbook being written; defined by the export worker.
struct ExportWorkbook;

template <class Q>
struct JobsExport {
  using Phase = std::function<platform::Status(JobsExport&)>;
  using ProcessPhase = std::function<platform::Status(JobsExport&, const Q&, int64_t time_offset)>;

  infras::repos::ExportStateRepo* state_repo = nullptr;  // where progress goes
  platform::db::Db* db = nullptr;                        // [db_zerin], where the rows come from
  std::string export_task_id;
  std::string filename;  // report directory + task id + ".xlsx"
  std::shared_ptr<ExportWorkbook> xlsx;
  int64_t row = 0;  // rows written, the header row included
  std::string sheet = "Sheet1";
  bool has_data = false;  // all rows written; only then is the workbook saved
  std::atomic<bool> cancel{false};
  std::string company_id;  // the query's company, kept with the progress record; "" for none

  // Each runs the phase it is given on this record and answers its error.
  platform::Status Open(const Phase& phase) { return phase(*this); }
  platform::Status Process(const Q& query, const ProcessPhase& phase, int64_t time_offset) {
    return phase(*this, query, time_offset);
  }
  platform::Status Close(const Phase& phase) { return phase(*this); }
};

using PkgJobsExportRepo = JobsExport<domain::repos::PackageJobQuery>;
using FileJobsExportRepo = JobsExport<domain::repos::FileJobQuery>;

}  // namespace bll
