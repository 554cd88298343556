// The operation log (table log_op): user and system operations on
// packages. The transfer API hands in its rows (package created, first
// upload and download requests); as a package-job watcher this writer adds
// one row per package deletion. One writer thread completes the rows with
// names, in queue order, behind a queue of 100 whose hand-over waits.
#pragma once

#include <string>

#include "transfer/models/logs.h"
#include "transfer/models/package.h"
#include "transfer/service/core/package_job_watcher.h"
#include "transfer/service/log/row_names.h"
#include "transfer/service/misc/options.h"
#include "transfer/service/misc/serial_queue.h"

namespace transfer::logs {

inline constexpr size_t kLogOperationQueue = 100;

// Actions of log_op.
inline constexpr int kActionCreatePackage = 3;
inline constexpr int kActionDeletePackage = 4;
inline constexpr int kActionUpload = 5;
inline constexpr int kActionDownload = 6;
inline constexpr int kActionPackageExpires = 23;
inline constexpr int kActionPackageExpiresAfterDownload = 24;

// {"create_at": RFC 3339 text, "id", "num_files", "size", "title"}, in that
// order; the time in UTC ("Z") when utc, else in the local zone with its
// offset.
std::string PackageSummary(const models::Package& p, bool utc);

// Thread-safe.
class LogOperation final : public core::PackageJobWatcher {
 public:
  LogOperation(WriterDeps deps, misc::WatcherOptions options = {});
  // Writes what is still queued, then ends the writer.
  ~LogOperation() override;

  // Queues a row (a new id when it has none), waiting while 100 wait.
  void Input(models::LogOperation row);

  void WaitIdle() {
    hand_over_.WaitIdle();
    queue_.WaitIdle();
  }
  // failed: rows whose insert failed.
  misc::Counts counts() const { return counters_.Get(); }

  // One row per deletion: action 23 or 24 without operator for the two
  // expiries, else 4 with the deleter as operator; the package summary.
  void OnPackageDeleteWithContext(const core::PackageDeletionContext& ctx) override;

 private:
  void complete(models::LogOperation& row);
  void write(models::LogOperation& row);

  WriterDeps deps_;
  misc::WatcherOptions options_;
  RowNames names_;
  misc::Counters counters_;
  misc::SerialQueue<models::LogOperation> queue_;  // its writer uses the members above
  // Rows on their way into queue_, in order: Input never waits, since the
  // package-job watchers call it under the hub's mutex.
  misc::SerialQueue<models::LogOperation> hand_over_;  // last: it feeds queue_
};

}  // namespace transfer::logs
