// The package-job engine and its watcher hub: turns file-job events into
// package-job progress (it is a FileJobWatcher), marks a package
// downloadable once any file has a finished segment, finishes a job once
// all its declared files are finished, and moves the uploader's job to 100
// once every active receiver has finished (and out again). It also hands
// expired packages to the package deletion (it is a PackageExpiresWatcher).
//
// Redis keys: "zerin:package_jobs" (hash of run-time records) and
// "zerin:pkgjob:<id>:lock". Every step on a job runs under that lock on the
// row read under it; watchers are told after the lock is released. The
// engine never holds two package-job locks at once. Thread-safe.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "osvik/utils/cache/lru.h"
#include "platform/base/result.h"
#include "transfer/service/core/deps.h"
#include "transfer/service/core/file_job_manage.h"
#include "transfer/service/core/file_job_watcher.h"
#include "transfer/service/core/hub.h"
#include "transfer/service/core/id_cache.h"
#include "transfer/service/core/package_deleter.h"
#include "transfer/service/core/package_expires_watcher.h"
#include "transfer/service/core/package_job.h"
#include "transfer/service/core/package_job_watcher.h"

namespace transfer::core {

inline constexpr char kPackageJobsHash[] = "zerin:package_jobs";

class PackageJobManage final : public FileJobWatcher, public PackageExpiresWatcher {
 public:
  // A step on a job, run under the job's lock with the current record.
  using Step = std::function<platform::Status(PackageJob&)>;

  // file_jobs: the file-job engine whose cached records a reset drops; not
  // owned, outlives this engine.
  PackageJobManage(CoreDeps deps, FileJobManage* file_jobs);
  PackageJobManage(const PackageJobManage&) = delete;
  PackageJobManage& operator=(const PackageJobManage&) = delete;

  // Makes the cache: an LRU index of at most n entries over
  // "zerin:package_jobs" (3600 s idle expiry, a pass every 600 s).
  // "CreatePackageJobCache failed" without a Redis pool. REQUIRES: called
  // once, before any other operation.
  [[nodiscard]] platform::Status CreatePackageJobCache(int n);
  // Appends w (not owned); null is ignored, a repeated watcher is called
  // twice. REQUIRES: start-up.
  void AddWatcher(PackageJobWatcher* w);
  // Where expired packages are deleted (not owned). REQUIRES: start-up.
  void SetPackageDeleter(PackageDeleter* deleter) { deleter_.store(deleter); }

  // The job of (user, package, operation), soft-deleted ones included
  // (ErrNotExist when none), with its record.
  [[nodiscard]] platform::Result<PackageJob> GetPackageJob(const std::string& user_id, const std::string& package_id,
                                                           int operation);
  // The package's upload job (soft-deleted included) with its record.
  [[nodiscard]] platform::Result<PackageJob> GetUploadPackageJob(const std::string& package_id);
  // The records of many rows in their order, with one Redis request; a
  // cached value that does not decode is logged and rebuilt.
  [[nodiscard]] platform::Result<std::vector<PackageJob>> GetPackageJobs(const std::vector<models::PackageJob>& rows);
  // Transfers a job again: state 0, its cached record dropped; with
  // reset_files its file jobs' progress is cleared too. An upload job taken
  // out of 100 is announced (OnPackageJobUnFinishAll); for a download job
  // the package's upload job leaves 100 and that is announced. The reset's
  // failure is returned; after its commit the result is success.
  [[nodiscard]] platform::Status PackageJobReset(PackageJob& job, bool reset_files);

  // The job's package row, read once (soft-deleted included); null if none.
  const models::Package* Package(PackageJob& job);
  // The job itself for an upload job, else the package's upload job.
  [[nodiscard]] platform::Result<PackageJob> UploadJob(PackageJob& job);

  // FileJobWatcher.
  void OnFileDeleted(const FileJob&, const models::File&) override {}
  void OnFileJobFinish(const FileJob& file_job) override;
  void OnFileJobReset(const FileJob& file_job) override;
  void OnFileJobRunning(const FileJob& file_job) override;
  // One lock, one read and one cache write for the batch; each step is
  // announced as OnFileJobRunning would.
  void OnFileJobRunningBatch(const std::vector<FileJob>& file_jobs) override;
  void OnFileJobStart(const FileJob& file_job) override;
  // PackageExpiresWatcher: deletes the package with the reason as deleter.
  void OnPackageExpires(const std::string& package_id, const std::string& reason) override;

  // ---- Steps shared with package creation and deletion ----

  static std::string LockKey(const std::string& job_id);
  // The job's lock with the engine's timings (pkgJobLocker).
  std::unique_ptr<osvik::lock::RedisLock> Locker(const std::string& job_id) const;
  // Names the lock of the job of (user, package, operation) (a read or the
  // id cache), takes it, reads the job that is not soft-deleted (ErrNotExist
  // otherwise), builds the record and runs step; the lock's failure is
  // returned without running it.
  [[nodiscard]] platform::Status SafeDo(const std::string& user_id, const std::string& package_id, int operation,
                                        const Step& step);
  // Takes the lock of job's id, refreshes job from the row read under it
  // and runs step on job (no step: success).
  [[nodiscard]] platform::Status SafeDoRecord(PackageJob& job, const Step& step);
  // Under the job's lock, in one transaction: the job becomes new (with a
  // new creation time when asked) and, with reset_files, its file jobs'
  // progress is cleared; then the cached records go when asked. job is
  // refreshed from the reset row. *was_finished_all, when given, tells
  // whether it was an upload job in 100 just before.
  [[nodiscard]] platform::Status ResetJob(PackageJob& job, bool reset_files, bool drop_cache, bool new_create_time,
                                          bool* was_finished_all = nullptr);
  // Drops the job's record from the index and the hash.
  [[nodiscard]] platform::Status DropCache(const std::string& job_id);
  // A guarded save of the job's row (see guarded_save.h); a stale row is
  // logged at ERROR.
  [[nodiscard]] platform::Status SaveJob(PackageJob& job);
  // True for an upload job in state 2 whose package has no active receiver
  // unfinished (logged).
  bool CheckFinishAll(PackageJob& job);

  void NotifyBecomeDownloadable(const PackageJob& upload_job);
  void NotifyDeleteWithContext(const PackageDeletionContext& ctx);
  void NotifyAddFiles(const std::string& package_id, const std::vector<std::string>& receivers, int operation,
                      const std::vector<models::File>& files);
  void NotifyCreate(const std::string& user_id, const std::string& package_id, int operation);
  void NotifyFinish(const PackageJob& job);
  void NotifyFinishAll(const PackageJob& upload_job);
  void NotifyRunning(const PackageJob& job);
  void NotifyStart(const PackageJob& job);
  void NotifyUnFinishAll(const PackageJob& upload_job);
  void NotifyReceiversRemoved(const std::string& package_id, const std::vector<std::string>& user_ids,
                              const std::string& by_user_id);

  platform::db::Db& db() { return *deps_.db; }
  FileJobManage& file_jobs() { return *file_jobs_; }

 private:
  platform::Result<PackageJob> buildRecord(const models::PackageJob& row);
  void finishRecord(PackageJob& j);
  void putCache(const PackageJob& j);
  // File progress and state from a file job (updateFileJob); *left_finished_all
  // tells whether an upload job just left 100.
  // With `defer_cache`, the record is not written: *defer_cache is set when
  // it changed.
  platform::Status updateFileJob(PackageJob& job, const FileJob& file_job, bool* left_finished_all,
                                 bool* defer_cache = nullptr);
  platform::Status updateState(PackageJob& job, int file_job_state, bool* left_finished_all);
  bool checkDownloadable(PackageJob& job, const FileJob& file_job);
  bool checkFinish(PackageJob& job);
  // Under the upload job's lock: 100 -> 2. True when it changed.
  bool leaveFinishedAll(PackageJob& upload_job);

  CoreDeps deps_;
  osvik::lock::LockFactory locks_;
  FileJobManage* file_jobs_;
  std::unique_ptr<osvik::cache::LRUCache> cache_;
  WatcherHub<PackageJobWatcher> hub_;
  std::atomic<PackageDeleter*> deleter_{nullptr};
  IdCache ids_;           // (user, package, operation) -> job id
  IdCache downloadable_;  // packages already downloadable (a flag never cleared)
};

}  // namespace transfer::core
