// The package log (table log_package): as a package-job watcher, one row
// per finished package job, upload or download. Rows are completed with
// names and inserted by a worker pool (100 handlers, 200 waiting) that the
// package-job engine never waits on.
#pragma once

#include "transfer/models/logs.h"
#include "transfer/service/core/package_job_watcher.h"
#include "transfer/service/log/row_names.h"
#include "transfer/service/misc/options.h"
#include "transfer/service/misc/tracked_pool.h"

namespace transfer::logs {

inline constexpr int kLogHandlers = 100;

// Thread-safe.
class LogPackage final : public core::PackageJobWatcher {
 public:
  LogPackage(WriterDeps deps, misc::WatcherOptions options = {}, int n = kLogHandlers);
  ~LogPackage() override;

  void WaitIdle() { pool_.WaitIdle(); }
  // dropped: refused by a full pool; failed: inserts that failed. Each is
  // logged at ERROR.
  misc::Counts counts() const { return counters_.Get(); }

  void OnPackageJobFinish(const core::PackageJob& job) override;

 private:
  platform::Status write(models::LogPackage row);

  WriterDeps deps_;
  RowNames names_;
  misc::Counters counters_;
  misc::TrackedPool<models::LogPackage> pool_;  // last: its handlers use the members above
};

}  // namespace transfer::logs
