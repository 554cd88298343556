// Deleting a package: its rows are soft-deleted in one transaction, and only
// once that committed are its unended tasks stopped and its stored files
// deleted at the zones, its run-time records dropped and the package-job and
// file-job watchers told. The rows themselves go later (real_delete.h).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "transfer/models/file.h"
#include "transfer/msg/outcome.h"
#include "transfer/msg/task.h"
#include "transfer/service/core/background.h"
#include "transfer/service/core/deps.h"
#include "transfer/service/core/package_deleter.h"
#include "transfer/service/core/package_job_manage.h"

namespace transfer::core {

// Largest number of files in one "/files" deletion request to a zone.
inline constexpr size_t kDeleteFilesBatch = 200;

struct PackageDeleteOptions {
  // [rpc] use_manage_rpc: zone records come from the management service
  // (deps.manage); otherwise from the local zone table.
  bool use_manage_rpc = false;
  size_t files_per_request = kDeleteFilesBatch;
};

// The zone id a storage URL names: the host part of
// "<type>://<zone id>/<node id>/<storage>/<path>". Empty when the text is
// not such a URL (no "scheme://", an empty host, blanks or control bytes).
std::string StorageZoneId(const std::string& storage_url);

// The record a zone's file deletion takes for one file row (the profile's
// absolute path and mode stay empty; segments numbered as the default
// unpacker numbers them).
msg::FileInfo DeletionFileInfo(const models::File& f);

// Thread-safe; any number of deletions may run at once.
class PackageDeleteManage final : public PackageDeleter {
 public:
  // package_jobs: the engine whose lock, caches and hub the deletion uses
  // (its file-job engine too); not owned, outlives this object.
  PackageDeleteManage(CoreDeps deps, PackageJobManage* package_jobs, PackageDeleteOptions options = {});
  // Waits for the zone requests and notifications still running.
  ~PackageDeleteManage() override;
  PackageDeleteManage(const PackageDeleteManage&) = delete;
  PackageDeleteManage& operator=(const PackageDeleteManage&) = delete;

  // Under the upload job's package-job lock: reads the package (not
  // soft-deleted), its files, download jobs and upload file jobs, then
  // soft-deletes the package row (is_deleted, deleted_by = by, deleted_at)
  // and every package-job row of the package in one transaction. After the
  // commit: tasks in state 0 or 1 are stopped (one "/tasks/stop" per zone),
  // the stored files deleted (DELETE "/files" per zone in batches, file
  // order), the package-job and file-job records dropped from the caches,
  // and the watchers told on a thread of their own (OnPackageDeleteWithContext
  // with the rows read before the delete, then OnFileDeleted per upload file
  // job). Returns once the rows are marked and the caches cleared; the zone
  // requests and notifications may still run.
  //
  // Failures, each leaving every row, cache and zone untouched: the read
  // errors (ErrNotExist for a package without upload job, or already
  // deleted), the lock's failure ("lock: failed to acquire ..."), the
  // transaction's failure.
  [[nodiscard]] platform::Status PackageDelete(const std::string& package_id, const std::string& by) override;

  // Runs fn under the lock a deletion of the package holds (its upload
  // job's), once the package is found not deleted under it: what fn
  // writes is then seen by any later deletion, and no deletion commits
  // while it runs. ErrNotExist (fn not run) for a package deleted, or
  // without upload job; the reads' and the lock's failures as is;
  // otherwise fn's result.
  [[nodiscard]] platform::Status WhileLive(const std::string& package_id, const std::function<platform::Status()>& fn);

  // PackageDelete of every id (by `by`) on up to `workers` threads of a
  // task of its own; each failure is logged at ERROR. The destructor and
  // WaitIdle wait for it.
  void DeleteAllAsync(std::vector<std::string> package_ids, const std::string& by, size_t workers);

  // Waits for the zone requests, notifications and DeleteAllAsync work
  // started so far.
  void WaitIdle() { background_.WaitAll(); }

 private:
  struct Loaded;
  platform::Status deleteLocked(const std::string& package_id, const std::string& by);
  platform::Result<Loaded> load(const std::string& package_id);
  // The database half: both soft deletes in one transaction. ErrNotExist
  // when the package row is no longer live.
  platform::Status softDeletePackage(const std::string& package_id, const std::string& by);
  void stopTasks(const std::string& package_id);
  void deleteFiles(const std::string& package_id, const std::vector<models::File>& files);
  void clearCaches(const Loaded& l);
  void notify(Loaded l);
  Outcome<msg::ZoneA> zoneRecord(const std::string& zone_id) const;

  CoreDeps deps_;
  PackageJobManage* package_jobs_;
  PackageDeleteOptions options_;
  osvik::lock::LockFactory locks_;
  BackgroundTasks background_;
};

}  // namespace transfer::core
