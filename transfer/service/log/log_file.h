// The file log (table log_file): as a file-job watcher, one row per
// finished file job and one per uploaded file of a deleted package
// (operation 4). Rows are completed with names and inserted by a worker
// pool (100 handlers, 200 waiting) that the file-job engine never waits on.
#pragma once

#include "transfer/models/logs.h"
#include "transfer/service/core/file_job_watcher.h"
#include "transfer/service/log/row_names.h"
#include "transfer/service/misc/options.h"
#include "transfer/service/misc/tracked_pool.h"

namespace transfer::logs {

inline constexpr int kLogFileOperationDeleted = 4;

// Thread-safe.
class LogFile final : public core::FileJobWatcher {
 public:
  LogFile(WriterDeps deps, misc::WatcherOptions options = {}, int n = 100);
  ~LogFile() override;

  // Queues a row without waiting: the pool's ErrBusy when it is full.
  [[nodiscard]] platform::Status Input(models::LogFile row);

  void WaitIdle() { pool_.WaitIdle(); }
  // dropped: refused by a full pool; failed: inserts that failed. Each is
  // logged at ERROR.
  misc::Counts counts() const { return counters_.Get(); }

  // A finished job's row; no file row, no log row.
  void OnFileJobFinish(const core::FileJob& job) override;
  // A deleted upload file job's row (operation 4, state 2); download jobs
  // give none. The project's names come from the project cache when it
  // still holds the project.
  void OnFileDeleted(const core::FileJob& job, const models::File& file) override;
  void OnFileJobReset(const core::FileJob&) override {}
  void OnFileJobRunning(const core::FileJob&) override {}
  void OnFileJobStart(const core::FileJob&) override {}

 private:
  void input(models::LogFile row);
  platform::Status write(models::LogFile row);

  WriterDeps deps_;
  misc::WatcherOptions options_;
  RowNames names_;
  misc::Counters counters_;
  misc::TrackedPool<models::LogFile> pool_;  // last: its handlers use the members above
};

}  // namespace transfer::logs
