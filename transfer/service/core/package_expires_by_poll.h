// The package-expiry scheduler: two Redis sorted sets shared by all service
// instances, one per reason, score the package ids by the Unix time at which
// they expire. As a package-job watcher it keeps the sets current as
// packages are created, uploaded, downloaded by every receiver and deleted;
// a timer polls the sets and hands what fell due to the hub, whose watcher
// deletes the package with the reason as deleter.
//
// Redis keys: "<prefix>expires" and "<prefix>expires_after_download" (prefix
// "zerin:packages:"), "zerin:package_expires:ready" (SET NX EX 300: the
// instance that sets it rebuilds both sets from the database) and
// "zerin:pkgexpiresbypoll:lock" (one check at a time across instances, so
// each due package expires on one instance).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/base/result.h"
#include "transfer/service/core/deps.h"
#include "transfer/service/core/package_expires.h"
#include "transfer/service/core/package_job_watcher.h"
#include "transfer/service/core/schedule_util.h"

namespace transfer::core {

inline constexpr char kPackageExpiresPrefix[] = "zerin:packages:";

struct PackageExpiresByPollOptions {
  // The poll period ([global] pkg_expires_check_interval); below 1 ms the
  // schedule is off.
  std::chrono::milliseconds interval{std::chrono::seconds(300)};
  // Each set's key is the prefix followed by the reason.
  std::string prefix = kPackageExpiresPrefix;
  // The pause after each page of a reload.
  std::chrono::milliseconds reload_page_pause{50};
};

class PackageExpiresByPoll final : public PackageExpiresImplement, public PackageJobWatcher {
 public:
  // mng: the hub told of expiries (not owned; may be null: nobody is told).
  PackageExpiresByPoll(CoreDeps deps, PackageExpiresManage* mng, PackageExpiresByPollOptions options = {});
  // Stop().
  ~PackageExpiresByPoll() override;
  PackageExpiresByPoll(const PackageExpiresByPoll&) = delete;
  PackageExpiresByPoll& operator=(const PackageExpiresByPoll&) = delete;

  // REQUIRES: before Serve.
  void SetCheckInterval(std::chrono::milliseconds d) { interval_ms_.store(d.count()); }

  // Nothing when the interval is below 1 ms. Otherwise rebuilds the sets
  // when this instance sets the ready flag, then polls once per interval on
  // a timer thread: each poll first rebuilds when the flag has lapsed, then
  // checks.
  void Serve() override;
  // Ends the timer after the poll under way.
  void Stop() override;

  // Rebuilds both sets from the database: every live package with expires
  // > 0 at PackageExpiresAt, and every upload job in state 100 of a live
  // package with expires_after_download at finish_all_at + that delay (-1
  // counting as 1 s), when the package has an active receiver. 100 rows a
  // page; a failed or empty page ends that pass. Always succeeds.
  [[nodiscard]] platform::Status Reload() override;

  // Under the check lock, takes every package due at or before `now` out of
  // both sets ("expires" read first, so a package due in both expires for
  // that reason); then, outside the lock, tells the hub of each, one after
  // the other. Returns id -> reason. The lock's failure is returned and
  // nothing is taken; a failed read of one set skips that set.
  [[nodiscard]] platform::Result<std::map<std::string, std::string>> Check(int64_t now);

  // The package's due time in the set of `reason`; nullopt when absent.
  [[nodiscard]] platform::Result<std::optional<int64_t>> DueAt(const std::string& reason,
                                                               const std::string& package_id);
  std::string SetKey(const std::string& reason) const { return options_.prefix + reason; }

  std::string String() const { return "<PackageExpiresByPoll>"; }

  // PackageJobWatcher. An upload job's creation schedules "expires" at the
  // package's creation + expires, its finish moves that to the finish +
  // expires (a package with expires below 1 has no lifetime); its reaching
  // 100 schedules "expires_after_download" at now + that delay (negative:
  // 1 s) when the package has an active receiver, and its leaving 100
  // removes that entry. A deletion removes both.
  void OnPackageDeleteWithContext(const PackageDeletionContext& ctx) override;
  void OnPackageJobCreate(const std::string& user_id, const std::string& package_id, int operation) override;
  void OnPackageJobFinish(const PackageJob& job) override;
  void OnPackageJobFinishAll(const PackageJob& upload_job) override;
  void OnPackageJobUnFinishAll(const PackageJob& upload_job) override;

  static constexpr char kReadyKey[] = "zerin:package_expires:ready";
  static constexpr char kLockKey[] = "zerin:pkgexpiresbypoll:lock";

 private:
  bool isReady();
  void poll();
  platform::Status add(const std::string& id, const std::string& reason, int64_t due);
  platform::Status del(const std::string& id);
  // The job's package row: the one it carries, else read (soft-deleted included).
  std::optional<models::Package> packageOf(const PackageJob& job);
  bool hasActiveReceiver(const std::string& package_id);
  int64_t now() const { return deps_.clock.Now(); }

  CoreDeps deps_;
  PackageExpiresManage* mng_;
  PackageExpiresByPollOptions options_;
  osvik::lock::LockFactory locks_;
  std::atomic<int64_t> interval_ms_;
  Ticker ticker_;
};

}  // namespace transfer::core
