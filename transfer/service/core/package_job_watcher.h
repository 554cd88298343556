// What the package-job engine (and package creation and deletion) tell the
// package-job watchers: event queues, expiry, logs, notifications and the
// delayed deletion. Calls arrive in registration order under the
// package-job hub's mutex, with no package-job lock held except during
// OnPackageJobAddFiles (the upload job's); a watcher must not call back into
// the hub, nor take that lock in OnPackageJobAddFiles. Every operation has
// an empty default so a watcher overrides only what it uses.
#pragma once

#include <string>
#include <vector>

#include "transfer/models/file.h"
#include "transfer/models/package.h"
#include "transfer/models/package_job.h"
#include "transfer/service/core/package_job.h"

namespace transfer::core {

// Handed to every watcher when a package is deleted; built once and shared
// read-only.
struct PackageDeletionContext {
  models::Package package;                        // as read before the soft delete
  models::PackageJob upload_job;                  // operation 1
  std::vector<models::PackageJob> download_jobs;  // not disabled, deleted ones included, newest first
  std::string deleted_by;                         // the operator
};

class PackageJobWatcher {
 public:
  virtual ~PackageJobWatcher() = default;
  // The package became downloadable (its upload job).
  virtual void OnPackageBecomeDownloadable(const PackageJob& /*upload_job*/) {}
  virtual void OnPackageDeleteWithContext(const PackageDeletionContext& /*ctx*/) {}
  // Files were added; receivers are the active receivers' user ids.
  virtual void OnPackageJobAddFiles(const std::string& /*package_id*/, const std::vector<std::string>& /*receivers*/,
                                    int /*operation*/, const std::vector<models::File>& /*files*/) {}
  // A job was created, or a receiver was added.
  virtual void OnPackageJobCreate(const std::string& /*user_id*/, const std::string& /*package_id*/,
                                  int /*operation*/) {}
  virtual void OnPackageJobFinish(const PackageJob& /*job*/) {}
  // The upload job reached 100: finished by every active receiver.
  virtual void OnPackageJobFinishAll(const PackageJob& /*upload_job*/) {}
  virtual void OnPackageJobRunning(const PackageJob& /*job*/) {}
  // The job left state 0.
  virtual void OnPackageJobStart(const PackageJob& /*job*/) {}
  // The upload job left 100.
  virtual void OnPackageJobUnFinishAll(const PackageJob& /*upload_job*/) {}
  virtual void OnPackageReceiversRemoved(const std::string& /*package_id*/,
                                         const std::vector<std::string>& /*user_ids*/,
                                         const std::string& /*by_user_id*/) {}
};

}  // namespace transfer::core
