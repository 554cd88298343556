// The file log: rows at file-job finishes and file deletions, named and
// inserted by the pool.
#include "transfer/service/log/log_file.h"

#include "osvik/utils/log/log.h"
#include "transfer/models/file.h"
#include "transfer/models/tables.h"
#include "transfer/service/core/operation.h"
#include "transfer/service/log/insert_row.h"

namespace transfer::logs {

// Turns file-job events into log rows in two stages. The callbacks run on the caller's thread,
// gather what the event knows into a row and offer it to the pool without waiting; a pool handler
// then runs write, which looks up names, clips them and inserts. A row that a callback cannot
// queue is counted as dropped and logged. With the management service off, write looks up only the
// file name and package title.
LogFile::LogFile(WriterDeps deps, misc::WatcherOptions options, int n)
    : deps_(deps),
      options_(std::move(options)),
      names_(deps, options_.use_manage_rpc),
      pool_(n, [this](models::LogFile row) { return write(std::move(row)); }) {}

LogFile::~LogFile() = default;

// A refusal is returned, not counted or logged, so the caller has to deal with it. The callbacks
// go through input instead, as they have nobody to return it to.
platform::Status LogFile::Input(models::LogFile row) {
  platform::Status s = pool_.PutNoWait(std::move(row));
  if (s.ok()) counters_.Queued();
  return s;
}

void LogFile::input(models::LogFile row) {
  // Built before the move below, because the error line still needs both ids.
  const std::string what = row.user_id + "/" + row.file_id;
  if (auto s = pool_.PutNoWait(std::move(row)); !s.ok()) {
    counters_.Dropped();
    OSVIK_ERRORF("file log of %s dropped: %s\n", what, s.message());
    return;
  }
  counters_.Queued();
}

void LogFile::OnFileJobFinish(const core::FileJob& job) {
  // The file carried by the job saves a database read; the table is asked only when there is none.
  std::optional<models::File> file = job.file;
  if (!file) {
    auto f = models::GetFile(*deps_.db, job.row.file_id);
    if (!f.ok()) return;
    file = std::move(*f);
  }
  models::LogFile row;
  row.user_id = job.row.user_id;
  row.file_id = job.row.file_id;
  row.package_id = job.row.package_id;
  row.operation = job.row.operation;
  row.state = job.row.state;
  row.finish_size = job.GetFinishedSize();
  row.size = file->size;
  row.project_id = file->project_id;
  row.operation_at = options_.Now();
  input(std::move(row));
}

void LogFile::OnFileDeleted(const core::FileJob& job, const models::File& file) {
  if (job.row.operation == core::kOperationDownload) return;
  models::LogFile row;
  row.user_id = job.row.user_id;
  row.package_id = job.row.package_id;
  row.file_id = job.row.file_id;
  row.operation = kLogFileOperationDeleted;
  row.state = models::kFileJobFinished;
  row.operation_at = options_.Now();
  row.size = file.size;
  row.project_id = file.project_id;
  row.finish_size = job.row.finished_size;
  // Only the cache is asked on the caller's thread. On a miss the names stay empty, and write
  // looks the project up later if the management service is on.
  if (auto p = names_.CachedProject(row.project_id); p && p->creater) {
    SetProjectNames(*p, &row.project_name, &row.root_user_id, &row.root_user_name);
  }
  input(std::move(row));
}

platform::Status LogFile::write(models::LogFile row) {
  row.file_name = names_.FileName(row.file_id);
  row.package_name = names_.PackageTitle(row.package_id);
  if (names_.manage_on()) {
    if (row.user_name.empty()) row.user_name = names_.UserName(row.user_id);
    // One empty field of the three is enough for a lookup; a row fully named from the cache skips
    // it.
    if (row.project_name.empty() || row.root_user_id.empty() || row.root_user_name.empty()) {
      if (auto p = names_.Project(row.project_id)) {
        SetProjectNames(*p, &row.project_name, &row.root_user_id, &row.root_user_name);
      } else {
        OSVIK_ERRORF("failed to get project %s from cache or manage\n", row.project_id);
      }
    }
  }
  ClipNames(row);
  return InsertLogRow(*deps_.db, models::LogFileTable(), row, "file log", &counters_);
}

}  // namespace transfer::logs
