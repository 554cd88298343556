// The package-expiry hub: it forwards Reload and Serve to an interchangeable
// scheduler and tells its watchers (the package-job engine, which deletes
// the package) which packages expired and why. Also the expiry time of a
// package as the API shows it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/base/result.h"
#include "platform/db/db.h"
#include "transfer/models/package.h"
#include "transfer/models/package_job.h"
#include "transfer/service/core/hub.h"
#include "transfer/service/core/package_expires_watcher.h"

namespace transfer::core {

// The reasons, also the deleters' names of expired packages.
inline constexpr char kExpiresReason[] = "expires";
inline constexpr char kExpiresAfterDownloadReason[] = "expires_after_download";

// The scheduler behind the hub.
class PackageExpiresImplement {
 public:
  virtual ~PackageExpiresImplement() = default;
  [[nodiscard]] virtual platform::Status Reload() = 0;
  // Starts the schedule and returns.
  virtual void Serve() = 0;
  // Ends it and waits for the work under way.
  virtual void Stop() = 0;
};

// Thread-safe.
class PackageExpiresManage {
 public:
  // impl is not owned and outlives the hub; null is ignored. REQUIRES:
  // start-up.
  void SetImpl(PackageExpiresImplement* impl) {
    if (impl != nullptr) impl_.store(impl);
  }
  // Appends w (not owned); null is ignored, a repeated watcher is called
  // twice. REQUIRES: start-up.
  void AddWatcher(PackageExpiresWatcher* w) { hub_.Add(w, /*unique=*/false); }

  // The implementation's, or success / nothing without one.
  [[nodiscard]] platform::Status Reload();
  void Serve();
  void Stop();

  // OnPackageExpires(id, reason) of every watcher in registration order,
  // under the hub's mutex of that package: expiries of one package are
  // handled one at a time.
  void NotifyExpires(const std::string& package_id, const std::string& reason);

 private:
  std::atomic<PackageExpiresImplement*> impl_{nullptr};
  WatcherHub<PackageExpiresWatcher> hub_;
};

// When the package's lifetime ends, in Unix seconds; 0 for none (expires
// below 1). Counted from the upload job's finish when it is in state 2 or
// 100, else from its creation. Without upload_job it is read (soft-deleted
// included); a failed read is logged at ERROR and answers 0.
int64_t PackageExpiresAt(platform::db::Executor& db, const models::Package& package,
                         const models::PackageJob* upload_job);

}  // namespace transfer::core
