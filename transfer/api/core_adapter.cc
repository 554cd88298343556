// The CorePort over the transfer core: the task, file-job and package-job
// engines, package deletion, and the three schedules (silent tasks, package
// expiry, delayed real deletion), wired in the service's watcher order.
// The pieces of the core that this build does not hold (event queues, log
// writers, notifications and keepalives, hourly statistics) answer "not
// available".
#include <chrono>
#include <memory>

#include "osvik/utils/log/log.h"
#include "transfer/api/msg/json_codec.h"
#include "transfer/api/core_adapter.h"
#include "transfer/api/unavailable_core.h"
#include "transfer/service/core/background.h"
#include "transfer/service/core/file_job_manage.h"
#include "transfer/service/core/package_delete.h"
#include "transfer/service/core/package_expires.h"
#include "transfer/service/core/package_expires_by_poll.h"
#include "transfer/service/core/package_job_manage.h"
#include "transfer/service/core/real_delete.h"
#include "transfer/service/core/task_expires.h"
#include "transfer/service/core/task_manage.h"

namespace transfer::api {

namespace {

constexpr int kFileJobCacheEntries = 1000000;
constexpr int kPackageJobCacheEntries = 100000;
constexpr int kTaskCacheEntries = 100000;

core::CoreDeps depsOf(const App& app) {
  core::CoreDeps d;
  d.db = app.db.get();
  d.redis = app.redis;
  d.manage = app.manage.get();
  d.zone_options = app.ZoneOptions();
  return d;
}

core::PackageDeleteOptions deleteOptions(const App& app) {
  core::PackageDeleteOptions o;
  o.use_manage_rpc = app.settings().use_manage_rpc;
  return o;
}

core::PackageDeletionOptions realDeleteOptions(const App& app) {
  core::PackageDeletionOptions o;
  o.mode = app.settings().mode;
  o.use_manage_rpc = app.settings().use_manage_rpc;
  return o;
}

class CoreEngines final : public CorePort {
 public:
  explicit CoreEngines(const App& app)
      : missing_(NewUnavailableCore()),
        redis_(app.redis),
        tasks_(depsOf(app)),
        file_jobs_(depsOf(app)),
        package_jobs_(depsOf(app), &file_jobs_),
        task_expires_(depsOf(app), &tasks_),
        package_delete_(depsOf(app), &package_jobs_, deleteOptions(app)),
        expires_by_poll_(depsOf(app), &package_expires_),
        real_delete_(depsOf(app), realDeleteOptions(app)) {}

  ~CoreEngines() override {
    task_expires_.Stop();
    package_expires_.Stop();
    real_delete_.Stop();
    background_.WaitAll();
  }

  platform::Status Wire(const ScheduleSettings& schedules) override {
    if (auto s = file_jobs_.CreateFileJobCache(kFileJobCacheEntries); !s.ok()) return s;
    if (auto s = package_jobs_.CreatePackageJobCache(kPackageJobCacheEntries); !s.ok()) return s;
    if (auto s = tasks_.CreateTaskCache(kTaskCacheEntries); !s.ok()) return s;
    expires_by_poll_.SetCheckInterval(std::chrono::seconds(schedules.pkg_expires_check_interval));
    package_expires_.SetImpl(&expires_by_poll_);
    real_delete_.SetCheckInterval(std::chrono::seconds(schedules.pkg_delete_expires_check_interval));
    real_delete_.SetUseArchive(schedules.pkg_delete_use_archive);
    task_expires_.SetCheckInterval(std::chrono::seconds(schedules.task_expires_check_interval));
    package_jobs_.SetPackageDeleter(&package_delete_);

    // Each hub tells its watchers in this order.
    tasks_.AddWatcher(&file_jobs_);
    tasks_.AddWatcher(&task_expires_);
    file_jobs_.AddWatcher(&package_jobs_);
    package_jobs_.AddWatcher(&expires_by_poll_);
    package_jobs_.AddWatcher(&real_delete_);
    package_expires_.AddWatcher(&package_jobs_);
    return missing_->Wire(schedules);
  }

  void StartSchedulers() override {
    package_expires_.Serve();
    real_delete_.Serve();
    task_expires_.Serve();
  }

  Outcome<FileJobView> GetFileJob(const std::string& user_id, const std::string& file_id, int operation) override {
    auto job = file_jobs_.GetFileJob(user_id, file_id, operation);
    if (!job.ok()) return job.status();
    FileJobView v;
    v.row = job->row;
    for (const core::Segment& s : job->segments) v.segments.push_back({s.size, s.state});
    return v;
  }
  Outcome<> CreateFileJob(const std::string& user_id, const std::string& file_id, const std::string& package_id,
                          int operation) override {
    models::FileJob row;
    row.user_id = user_id;
    row.file_id = file_id;
    row.package_id = package_id;
    row.operation = operation;
    return file_jobs_.CreateFileJob(row);
  }
  Outcome<> FileJobReset(const std::string& user_id, const std::string& file_id, int operation) override {
    return file_jobs_.FileJobReset(user_id, file_id, operation);
  }
  Outcome<> FileJobForceFinish(const std::string& user_id, const std::string& file_id, int operation) override {
    return file_jobs_.FileJobForceFinish(user_id, file_id, operation);
  }
  Outcome<> FileJobUpdateProgress(const std::string& user_id, const std::string& file_id, int operation,
                                  const std::vector<std::string>& finished_segment_ids) override {
    return file_jobs_.FileJobUpdateProgress(user_id, file_id, operation, finished_segment_ids);
  }
  Outcome<BusyVerdict> CountUploadBusy(const std::string& user_id, const std::string& file_id) override {
    auto b = file_jobs_.CountUploadBusy(user_id, file_id);
    if (!b.ok()) return b.status();
    return BusyVerdict{b->refuse, b->stop_running, b->busy_times};
  }
  Outcome<> CreateTask(const models::Task& task) override {
    models::Task row = task;
    return tasks_.CreateTask(row);
  }
  Outcome<> SaveTaskState(const msg::TaskState& state) override { return tasks_.SaveTaskState(state); }
  void ProcessTaskStatesAsync(const std::string& task_id) override {
    background_.Start([this, task_id] {
      if (auto s = tasks_.ProcessTaskStates(task_id); !s.ok()) {
        OSVIK_ERRORF("process states of task %s failed, %s\n", task_id, s);
      }
    });
  }

  void LogOperation(models::LogOperation row) override { missing_->LogOperation(std::move(row)); }
  void NotifyTransferError(const TransferErrorEvent& ev) override { missing_->NotifyTransferError(ev); }
  Outcome<std::vector<HourFigures>> GetActiveHourTasks(const std::string& project_id) override {
    return missing_->GetActiveHourTasks(project_id);
  }
  std::vector<std::string> GetPackageEvents(const std::string& user_id) override {
    return missing_->GetPackageEvents(user_id);
  }
  // The record the deletions of a removed project still read: its JSON under
  // "zerin:project:<id>" for 300 s.
  Outcome<> SetProjectCache(const msg::Project& project) override {
    auto pool = redis_->Pool();
    if (!pool.ok()) return pool.status();
    platform::redis::SetOptions ttl;
    ttl.ex = std::chrono::seconds(300);
    auto set = pool->Set("zerin:project:" + project.id, msg::Encode(project), ttl);
    if (!set.ok()) return set.status();
    return {};
  }
  Outcome<> PackageDelete(const std::string& package_id, const std::string& operator_id) override {
    return package_delete_.PackageDelete(package_id, operator_id);
  }

 private:
  std::unique_ptr<CorePort> missing_;  // the parts of the core this build lacks
  std::shared_ptr<osvik::cache::RedisPool> redis_;
  core::TaskManage tasks_;
  core::FileJobManage file_jobs_;
  core::PackageJobManage package_jobs_;
  core::TaskExpiresManage task_expires_;
  core::PackageDeleteManage package_delete_;
  core::PackageExpiresManage package_expires_;
  core::PackageExpiresByPoll expires_by_poll_;  // installed as package_expires_'s schedule
  core::PackageDeletion real_delete_;
  core::BackgroundTasks background_;  // replays of reported states
};

}  // namespace

std::unique_ptr<CorePort> NewCore(const App& app) { return std::make_unique<CoreEngines>(app); }

}  // namespace transfer::api
