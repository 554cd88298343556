// Building and wiring the transfer core of one service instance.
#include "transfer/service/wiring/core.h"

#include "osvik/utils/log/log.h"

namespace transfer::wiring {

namespace {

// Builds one set of engines, schedules and writers around shared deps and connects them as
// watchers of one another. The small helpers copy the settings into each part's options, and the
// constructor links the parts by pointer. Wire then makes the caches and fills the four hubs, and
// has to succeed before StartSchedulers does anything. From then on a task event reaches the
// file-job engine, whose own events reach the package-job engine, whose events reach the queues,
// writers and deletion schedule. Stopping goes from the schedules down to the engines.
misc::WatcherOptions watcherOptions(const core::CoreDeps& d, const CoreOptions& o) {
  misc::WatcherOptions w;
  w.use_manage_rpc = o.settings.use_manage_rpc;
  w.clock = d.clock;
  return w;
}

// The five log writers all get the same ProjectCache pointer, so the cache has to be constructed
// before them and outlive them.
logs::WriterDeps writerDeps(const core::CoreDeps& d, misc::ProjectCache* projects) {
  logs::WriterDeps w;
  w.db = d.db;
  w.manage = d.manage;
  w.projects = projects;
  return w;
}

// Works on a copy: mode and use_manage_rpc from the settings replace whatever the caller put in
// real_delete, and its other fields pass through.
core::PackageDeletionOptions realDeleteOptions(const CoreOptions& o) {
  core::PackageDeletionOptions r = o.real_delete;
  r.mode = o.settings.mode;
  r.use_manage_rpc = o.settings.use_manage_rpc;
  return r;
}

core::PackageDeleteOptions deleteOptions(const CoreOptions& o) {
  core::PackageDeleteOptions d;
  d.use_manage_rpc = o.settings.use_manage_rpc;
  return d;
}

}  // namespace

// The initializers read deps_ and options_, not the parameters, which have been moved from by
// then. Members are built in declaration order, so each pointer passed here, such as &file_jobs_
// or &package_expires_, names a member that is already constructed.
Core::Core(core::CoreDeps deps, CoreOptions options)
    : deps_(std::move(deps)),
      options_(std::move(options)),
      project_cache_(deps_.redis),
      events_(deps_.db, deps_.redis, deps_.manage, watcherOptions(deps_, options_)),
      notifier_(deps_.db, deps_.manage, watcherOptions(deps_, options_)),
      keepalive_(deps_.manage, watcherOptions(deps_, options_)),
      log_operation_(writerDeps(deps_, &project_cache_), watcherOptions(deps_, options_)),
      log_package_(writerDeps(deps_, &project_cache_), watcherOptions(deps_, options_)),
      log_file_(writerDeps(deps_, &project_cache_), watcherOptions(deps_, options_)),
      log_task_(writerDeps(deps_, &project_cache_), watcherOptions(deps_, options_), logs::kLogHandlers,
                options_.log_task_hand_over_wait),
      log_task_hour_(writerDeps(deps_, &project_cache_), deps_.redis, watcherOptions(deps_, options_),
                     options_.log_task_hour_hand_over_wait),
      tasks_(deps_, options_.settings.use_manage_rpc),
      file_jobs_(deps_),
      package_jobs_(deps_, &file_jobs_),
      creation_(deps_, &package_jobs_, &tasks_),
      task_expires_(deps_, &tasks_, options_.task_expires),
      expires_by_poll_(deps_, &package_expires_, options_.package_expires),
      real_delete_(deps_, realDeleteOptions(options_)),
      package_delete_(deps_, &package_jobs_, deleteOptions(options_)) {}

Core::~Core() {
  Stop();
  // Waits while every member is still alive, since batch deletions still running use the
  // package-job engine and tell its watchers.
  package_delete_.WaitIdle();
}

// Registers and records in one step, so order() mirrors the hub. A watcher added straight through
// tasks().AddWatcher does not show up there.
void Core::addTaskWatcher(const char* name, core::TaskWatcher* w) {
  tasks_.AddWatcher(w);
  order_.tasks.emplace_back(name);
}
void Core::addFileJobWatcher(const char* name, core::FileJobWatcher* w) {
  file_jobs_.AddWatcher(w);
  order_.file_jobs.emplace_back(name);
}
void Core::addPackageJobWatcher(const char* name, core::PackageJobWatcher* w) {
  package_jobs_.AddWatcher(w);
  order_.package_jobs.emplace_back(name);
}
void Core::addPackageExpiresWatcher(const char* name, core::PackageExpiresWatcher* w) {
  package_expires_.AddWatcher(w);
  order_.package_expires.emplace_back(name);
}

platform::Status Core::Wire(const Schedules& schedules) {
  // A second call would register each watcher twice, and every event would then be handled twice.
  if (wired_) return {platform::Code::kInternal, "transfer core already wired"};
  if (auto s = file_jobs_.CreateFileJobCache(options_.file_job_cache); !s.ok()) return s;
  if (auto s = package_jobs_.CreatePackageJobCache(options_.package_job_cache); !s.ok()) return s;
  if (auto s = tasks_.CreateTaskCache(options_.task_cache); !s.ok()) return s;
  if (auto s = log_task_hour_.CreateTaskHourCache(options_.task_hour_cache); !s.ok()) return s;
  // Set only once all four caches exist. If the task cache fails, for instance, the two job caches
  // are already made, but no watcher is registered and StartSchedulers still refuses.
  wired_ = true;

  expires_by_poll_.SetCheckInterval(std::chrono::seconds(schedules.pkg_expires_check_interval));
  // Core serves and stops the poll only through package_expires_, so this has to come before
  // StartSchedulers.
  package_expires_.SetImpl(&expires_by_poll_);
  real_delete_.SetCheckInterval(std::chrono::seconds(schedules.pkg_delete_expires_check_interval));
  real_delete_.SetUseArchive(schedules.pkg_delete_use_archive);
  task_expires_.SetCheckInterval(std::chrono::seconds(schedules.task_expires_check_interval));
  // The deleter already got &package_jobs_ in its constructor; the link back can only be set once
  // both exist.
  package_jobs_.SetPackageDeleter(&package_delete_);

  // Watchers are told in this order: at a task's start the hourly record exists before the
  // keepalive is queued.
  addTaskWatcher("file-job engine", &file_jobs_);
  addTaskWatcher("task expiry", &task_expires_);
  addTaskWatcher("task log", &log_task_);
  addTaskWatcher("hourly statistics", &log_task_hour_);
  addTaskWatcher("keepalive", &keepalive_);

  addFileJobWatcher("package-job engine", &package_jobs_);
  addFileJobWatcher("file log", &log_file_);

  addPackageJobWatcher("package event queues", &events_);
  addPackageJobWatcher("package expiry", &expires_by_poll_);
  addPackageJobWatcher("package log", &log_package_);
  addPackageJobWatcher("notifier", &notifier_);
  addPackageJobWatcher("delayed deletion", &real_delete_);
  addPackageJobWatcher("operation log", &log_operation_);

  // Closes a loop: an expiry found by the poll reaches the package-job engine, and the resulting
  // deletion comes back through the package-job hub to delayed deletion.
  addPackageExpiresWatcher("package-job engine", &package_jobs_);
  return {};
}

void Core::StartSchedulers() {
  // The caller gets no status; the log line is the only sign that nothing was started.
  if (!wired_) {
    OSVIK_ERRORF("transfer core: schedulers not started, the core is not wired\n");
    return;
  }
  package_expires_.Serve();
  real_delete_.Serve();
  task_expires_.Serve();
}

void Core::Stop() {
  // The schedules go first because they call into the engines stopped below.
  task_expires_.Stop();
  package_expires_.Stop();
  real_delete_.Stop();
  // Replays still running use the file-job and package-job engines, which
  // go before the task engine.
  tasks_.Stop();
  // The file jobs' retries announce to the package-job engine and writers.
  file_jobs_.Stop();
}

void Core::Drain(std::chrono::steady_clock::time_point deadline) {
  task_expires_.Stop();
  package_expires_.Stop();
  real_delete_.Stop();
  (void)tasks_.Drain(deadline);
  // Runs whether or not the drain finished in time, and stops the schedules a second time, as the
  // destructor does again later.
  Stop();
}

void Core::WaitIdle() {
  // Deletions come first because they queue work to the parts below; waiting for those earlier
  // could miss it.
  package_delete_.WaitIdle();
  events_.WaitIdle();
  notifier_.WaitIdle();
  keepalive_.WaitIdle();
  log_package_.WaitIdle();
  log_file_.WaitIdle();
  log_task_.WaitIdle();
  log_task_hour_.WaitIdle();
  log_operation_.WaitIdle();
}

}  // namespace transfer::wiring
