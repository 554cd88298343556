// The transfer core of one service instance, built and wired as start-up
// does it: the engines and their caches, package creation and deletion,
// the three schedules (silent tasks, package expiry, delayed real
// deletion), the event queues, notifications, keepalives, log writers and
// hourly statistics, each watcher registered in its hub's order:
//
//   task hub:            file-job engine, task expiry, task log, hourly
//                        statistics, keepalive
//   file-job hub:        package-job engine, file log
//   package-job hub:     package event queues, package expiry, package log,
//                        notifier, delayed real deletion, operation log
//   package-expiry hub:  package-job engine
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "transfer/msg/settings.h"
#include "transfer/service/core/deps.h"
#include "transfer/service/core/file_job_manage.h"
#include "transfer/service/core/package_creation.h"
#include "transfer/service/core/package_delete.h"
#include "transfer/service/core/package_expires.h"
#include "transfer/service/core/package_expires_by_poll.h"
#include "transfer/service/core/package_job_manage.h"
#include "transfer/service/core/real_delete.h"
#include "transfer/service/core/task_expires.h"
#include "transfer/service/core/task_manage.h"
#include "transfer/service/log/log_file.h"
#include "transfer/service/log/log_operation.h"
#include "transfer/service/log/log_package.h"
#include "transfer/service/log/log_task.h"
#include "transfer/service/log/log_task_hour.h"
#include "transfer/service/misc/notification.h"
#include "transfer/service/misc/package_events.h"
#include "transfer/service/misc/private_keepalive.h"
#include "transfer/service/misc/project_cache.h"

namespace transfer::wiring {

// The [global] schedule settings, in seconds.
struct Schedules {
  int pkg_expires_check_interval = 300;          // < 1: off
  int pkg_delete_expires_check_interval = 1800;  // < 1: off, with a warning
  bool pkg_delete_use_archive = true;
  int task_expires_check_interval = 60;  // < 1: off
};

struct CoreOptions {
  // [global] mode and [rpc] use_manage_rpc are read.
  Settings settings;
  // Entries of the run-time caches.
  int task_cache = 100000;
  int file_job_cache = 1000000;
  int package_job_cache = 100000;
  int task_hour_cache = 100000;
  // The schedules' other options (their intervals, archive, mode and
  // management flag come from Wire and `settings`; their clock from the
  // deps): retry delays, reload pauses, keys.
  core::TaskExpiresOptions task_expires;
  core::PackageExpiresByPollOptions package_expires;
  core::PackageDeletionOptions real_delete;
  // How long an ended task's log row and a closed hour wait for room.
  std::chrono::milliseconds log_task_hand_over_wait = logs::kLogTaskHandOverWait;
  std::chrono::milliseconds log_task_hour_hand_over_wait = logs::kLogTaskHourHandOverWait;
};

// Every hub's watchers by name, in registration order.
struct HubOrder {
  std::vector<std::string> tasks;
  std::vector<std::string> file_jobs;
  std::vector<std::string> package_jobs;
  std::vector<std::string> package_expires;
};

// Built once at start-up. After Wire, every part is thread-safe as its own
// header says; the accessors hand out parts that live as long as the Core.
class Core {
 public:
  // deps: the database, Redis pool and management client outlive the Core;
  // the engines, schedules and writers all read deps.clock.
  // The writers' threads and pools start here; nothing is registered yet.
  Core(core::CoreDeps deps, CoreOptions options = {});
  // Stop(), then the engines go, then the writers store what they hold.
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Makes the run-time caches (tasks, file jobs, package jobs, hourly
  // records), installs the package-expiry schedule and the package deleter,
  // hands the schedules their settings and registers every watcher in the
  // hubs' order. A cache's failure is returned. REQUIRES: once, before any
  // request and StartSchedulers.
  [[nodiscard]] platform::Status Wire(const Schedules& schedules);
  // Starts the package-expiry poll, the delayed real deletion and the
  // silence watch; each returns at once and runs on its own timer.
  void StartSchedulers();
  // Ends the three schedules and the task engine's replays in the
  // background, and waits for their work under way.
  void Stop();
  // The orderly stop, once no request comes any more: ends the three
  // schedules, lets the task engine apply the reports it was given until
  // `deadline` (TaskManage::Drain), then Stop(). The writers store what
  // they hold when the Core goes.
  void Drain(std::chrono::steady_clock::time_point deadline);
  // Blocks until the deletions' notifications and everything queued to the
  // event queues, notifier, keepalive and log writers so far is handled.
  void WaitIdle();

  const HubOrder& order() const { return order_; }

  core::TaskManage& tasks() { return tasks_; }
  core::FileJobManage& file_jobs() { return file_jobs_; }
  core::PackageJobManage& package_jobs() { return package_jobs_; }
  core::PackageCreation& creation() { return creation_; }
  core::PackageDeleteManage& package_delete() { return package_delete_; }
  core::TaskExpiresManage& task_expires() { return task_expires_; }
  core::PackageExpiresManage& package_expires() { return package_expires_; }
  core::PackageExpiresByPoll& expires_by_poll() { return expires_by_poll_; }
  core::PackageDeletion& real_delete() { return real_delete_; }
  misc::PackageEventManage& events() { return events_; }
  misc::NotificationManage& notifier() { return notifier_; }
  misc::PrivateKeepalive& keepalive() { return keepalive_; }
  misc::ProjectCache& project_cache() { return project_cache_; }
  logs::LogOperation& log_operation() { return log_operation_; }
  logs::LogPackage& log_package() { return log_package_; }
  logs::LogFile& log_file() { return log_file_; }
  logs::LogTask& log_task() { return log_task_; }
  logs::LogTaskHour& log_task_hour() { return log_task_hour_; }

 private:
  void addTaskWatcher(const char* name, core::TaskWatcher* w);
  void addFileJobWatcher(const char* name, core::FileJobWatcher* w);
  void addPackageJobWatcher(const char* name, core::PackageJobWatcher* w);
  void addPackageExpiresWatcher(const char* name, core::PackageExpiresWatcher* w);

  core::CoreDeps deps_;
  CoreOptions options_;
  bool wired_ = false;
  HubOrder order_;

  // The writers first: they go last, after every engine that tells them.
  misc::ProjectCache project_cache_;
  misc::PackageEventManage events_;
  misc::NotificationManage notifier_;
  misc::PrivateKeepalive keepalive_;
  logs::LogOperation log_operation_;
  logs::LogPackage log_package_;
  logs::LogFile log_file_;
  logs::LogTask log_task_;
  logs::LogTaskHour log_task_hour_;

  core::TaskManage tasks_;
  core::FileJobManage file_jobs_;
  core::PackageJobManage package_jobs_;
  core::PackageCreation creation_;
  core::TaskExpiresManage task_expires_;
  core::PackageExpiresManage package_expires_;
  core::PackageExpiresByPoll expires_by_poll_;
  core::PackageDeletion real_delete_;
  core::PackageDeleteManage package_delete_;  // last: its notification threads end first
};

}  // namespace transfer::wiring
