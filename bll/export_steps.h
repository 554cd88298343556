// The open, process and close steps of the spreadsheet exports of package
// jobs and of file jobs, which the background worker runs in order for each
// export task.
//
// Open writes the progress record {state 1, progress 0}, makes the workbook
// (constant-memory: rows go to the writer in order and memory does not grow
// with them) with the sheet "Sheet1", its sixteen header cells A1:P1 in
// white on solid black and the column widths. Process reads the jobs in
// pages, writes one row per job that could be joined and the progress
// after every row, and stops at the cancel flag. Close saves the workbook
// under the exporter's file name (atomically) and writes {state 2,
// progress 100, url}; after a cancellation it deletes the record and
// writes no file. A failed step is answered as its error, which the worker
// logs and turns into {state 1, last progress, errno 100}; a workbook not
// saved leaves no file.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "bll/job_rows.h"
#include "bll/worker.h"
#include "platform/xlsx/xlsx.h"

namespace bll {

// The workbook of one export and its one sheet.
struct ExportWorkbook {
  std::unique_ptr<platform::xlsx::Workbook> book;
  platform::xlsx::Sheet* sheet = nullptr;
};

struct ExportStepOptions {
  // The pause after each file-job row, which holds a file-job export to
  // 200 rows a second.
  std::chrono::milliseconds file_row_pause{5};
  // Jobs read per statement.
  int64_t page_rows = 1000;
};

// The column headers, in order from A.
extern const char* const kPackageJobHeaders[16];
extern const char* const kFileJobHeaders[16];

// REQUIRES: the repositories outlive every task run with the steps.
ExportSteps<domain::repos::PackageJobQuery> PackageJobExportSteps(const JobRepos& repos,
                                                                  ExportStepOptions options = {});
ExportSteps<domain::repos::FileJobQuery> FileJobExportSteps(const JobRepos& repos, ExportStepOptions options = {});

}  // namespace bll
