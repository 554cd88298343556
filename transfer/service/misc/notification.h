// Package notifications: as a package-job watcher, turns package events
// into "/pkg_events" records for the management service, which tells the
// users concerned. Records go through a worker pool (100 handlers, 200
// waiting) that completes the package view and the users' names and sends
// them; the watcher never waits on the pool.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "transfer/service/core/package_job_watcher.h"
#include "transfer/service/misc/notification_event.h"
#include "transfer/service/misc/options.h"
#include "transfer/service/misc/tracked_pool.h"
#include "transfer/service/rpc/manage.h"

namespace transfer::misc {

inline constexpr int kNotifyHandlers = 100;

// Thread-safe.
class NotificationManage final : public core::PackageJobWatcher {
 public:
  // db, manage: not owned, outlive this object; manage may be null (nothing
  // is sent). A pool of n handlers behind a queue of 2n.
  NotificationManage(platform::db::Db* db, const rpc::Manage* manage, WatcherOptions options = {},
                     int n = kNotifyHandlers);
  // Handles what is queued and waits for the handlers.
  ~NotificationManage() override;

  // Queues a ready-made event (the API's "transfer_error") without waiting.
  void Input(NotificationPackageEvent ev);

  void WaitIdle() { pool_.WaitIdle(); }
  // dropped: refused by a full pool; failed: the management service refused.
  Counts counts() const { return counters_.Get(); }

  // PackageJobWatcher.
  void OnPackageBecomeDownloadable(const core::PackageJob& upload_job) override;
  void OnPackageDeleteWithContext(const core::PackageDeletionContext& ctx) override;
  void OnPackageJobCreate(const std::string& user_id, const std::string& package_id, int operation) override;
  void OnPackageJobFinish(const core::PackageJob& job) override;
  void OnPackageJobStart(const core::PackageJob& job) override;
  void OnPackageReceiversRemoved(const std::string& package_id, const std::vector<std::string>& user_ids,
                                 const std::string& by_user_id) override;

 private:
  // Hands over without waiting; a full pool drops the event (logged).
  void input(NotificationPackageEvent ev);
  // The pool's handler: completes and sends one event.
  platform::Status notify(NotificationPackageEvent ev);
  void fetchUserNames(NotificationPackageEvent& ev);
  std::string userName(const std::string& user_id);

  platform::db::Db* db_;
  const rpc::Manage* manage_;
  WatcherOptions options_;
  Counters counters_;
  TrackedPool<NotificationPackageEvent> pool_;  // last: its handlers use the members above
};

}  // namespace transfer::misc
