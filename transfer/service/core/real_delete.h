// The delayed real deletion: soft-deleted packages wait in a Redis sorted set
// shared by all service instances, scored by the Unix time at which their
// rows are removed for good (after archive copies, when archiving is on). As
// a package-job watcher it schedules every package at its soft delete; a
// timer takes what fell due.
//
// Redis keys: the set (default "zerin:package_deletion"),
// "zerin:package_deletion:ready" (SET NX EX 300: the instance that sets it
// reloads the set from the database) and "zerin:package_deletion:lock" (one
// check at a time across instances, so each due id goes to one instance).
//
// A due package stays in the set while it is worked on, scored a retry delay
// ahead (a lease), and leaves it only once its rows are gone: a failed
// archive copy or deletion, or a crash meanwhile, leaves it scheduled for a
// retry instead of dropping it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "transfer/msg/settings.h"
#include "transfer/service/core/background.h"
#include "transfer/service/core/deps.h"
#include "transfer/service/core/package_job_watcher.h"
#include "transfer/service/core/schedule_util.h"

namespace transfer::core {

inline constexpr char kPackageDeletionKey[] = "zerin:package_deletion";
// Delays of a package whose real_delete_expires is 0.
inline constexpr int64_t kRealDeleteDelayHosted = 1296000;       // 15 days
inline constexpr int64_t kRealDeleteDelayEnterprise = 15552000;  // 180 days, on reload only

// Removes the rows of a soft-deleted package in one transaction: the package,
// its package jobs, files, file jobs and tasks. The package row goes only
// while it is soft-deleted: a live package fails with kConflict "package
// <id> is not deleted" and nothing is removed. No package row: ErrNotExist,
// nothing removed. Any other failure rolls everything back and is returned.
[[nodiscard]] platform::Status RealDeletePackage(platform::db::Db& db, const std::string& package_id);

struct PackageDeletionOptions {
  // The check period ([global] pkg_delete_expires_check_interval); below
  // 1 ms Serve logs a warning and deletes nothing.
  std::chrono::milliseconds interval{std::chrono::seconds(1800)};
  // The set's key; empty means kPackageDeletionKey.
  std::string key;
  // [global] pkg_delete_use_archive: copy into the archive tables first.
  bool use_archive = true;
  // [global] mode: which delay a package with real_delete_expires 0 gets.
  int mode = kModeHosted;
  // [rpc] use_manage_rpc: project names of the archive copies come from the
  // management service (deps.manage); otherwise they stay empty.
  bool use_manage_rpc = false;
  // How far ahead a due package is scored while it is worked on, and when a
  // failed one is tried again.
  std::chrono::seconds retry_delay{600};
  // The pause after each page of a reload.
  std::chrono::milliseconds reload_page_pause{50};
};

class PackageDeletion final : public PackageJobWatcher {
 public:
  PackageDeletion(CoreDeps deps, PackageDeletionOptions options = {});
  // Stop().
  ~PackageDeletion() override;
  PackageDeletion(const PackageDeletion&) = delete;
  PackageDeletion& operator=(const PackageDeletion&) = delete;

  // REQUIRES for both: before Serve.
  void SetCheckInterval(std::chrono::milliseconds d) { interval_ms_.store(d.count()); }
  void SetUseArchive(bool on) { use_archive_.store(on); }

  // Starts the schedule and returns: with an interval below 1 ms it logs
  // "<PackageRealDeletion> can't serve, invalid interval" and does nothing.
  // Reloads the set first when this instance sets the ready flag, then
  // checks once per interval on a timer thread; the due packages of each
  // check are handled on a thread of their own (Process).
  void Serve();
  // Ends the timer and waits for the work under way.
  void Stop();

  // Schedules every soft-deleted package at deleted_at + its delay (the
  // reload defaults when 0), 100 rows a page; stops at the first empty or
  // failed page. Always succeeds.
  [[nodiscard]] platform::Status Reload();
  // Under the check lock: the ids due at or before `now`, in due order, each
  // rescored now + retry_delay so that no other check takes it meanwhile.
  // The lock's or the read's failure is returned (nothing taken).
  [[nodiscard]] platform::Result<std::vector<std::string>> Check(int64_t now);
  // For each id in order: the archive copy (when on; an existing copy counts
  // as made), then RealDeletePackage. A package whose copy or deletion
  // fails keeps its rows and stays scheduled retry_delay ahead; one whose
  // rows are gone (or that is live, which is logged) leaves the set.
  void Process(const std::vector<std::string>& ids);

  // ZSCORE of the id in the set; nullopt when absent.
  [[nodiscard]] platform::Result<std::optional<int64_t>> DueAt(const std::string& package_id);

  std::string String() const { return "<PackageRealDeletion>"; }
  const std::string& key() const { return key_; }

  // PackageJobWatcher: schedules the package at deleted_at (now, as the
  // context holds the row read before the delete) + real_delete_expires;
  // a delay of 0 is 15 days in a hosted deployment and no entry in an
  // enterprise one.
  void OnPackageDeleteWithContext(const PackageDeletionContext& ctx) override;

  static constexpr char kReadyKey[] = "zerin:package_deletion:ready";
  static constexpr char kLockKey[] = "zerin:package_deletion:lock";

 private:
  bool isReady();
  platform::Status add(const std::string& id, int64_t due);
  void remove(const std::string& id);
  // Archive (when on) and delete one package; true when it is done with.
  bool processOne(const std::string& id);
  std::string projectName(const std::string& project_id) const;
  void tick();
  int64_t now() const { return deps_.clock.Now(); }

  CoreDeps deps_;
  PackageDeletionOptions options_;
  std::string key_;
  osvik::lock::LockFactory locks_;
  std::atomic<int64_t> interval_ms_;
  std::atomic<bool> use_archive_;

  Ticker ticker_;
  BackgroundTasks work_;
};

}  // namespace transfer::core
