// The CorePort over the transfer core's engines: the task, file-job and
// package-job engines with the silence watch. Parts of the core that this
// build does not hold (package deletion and expiry, event queues, log
// writers, notifications, hourly statistics) answer "not available".
#include <chrono>
#include <memory>

#include "osvik/utils/log/log.h"
#include "transfer/api/core_adapter.h"
#include "transfer/api/unavailable_core.h"
#include "transfer/service/core/background.h"
#include "transfer/service/core/file_job_manage.h"
#include "transfer/service/core/package_job_manage.h"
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

class CoreEngines final : public CorePort {
 public:
  explicit CoreEngines(const App& app)
      : missing_(NewUnavailableCore()),
        tasks_(depsOf(app)),
        file_jobs_(depsOf(app)),
        package_jobs_(depsOf(app), &file_jobs_),
        task_expires_(depsOf(app), &tasks_) {}

  ~CoreEngines() override {
    task_expires_.Stop();
    background_.WaitAll();
  }

  platform::Status Wire(const ScheduleSettings& schedules) override {
    if (auto s = file_jobs_.CreateFileJobCache(kFileJobCacheEntries); !s.ok()) return s;
    if (auto s = package_jobs_.CreatePackageJobCache(kPackageJobCacheEntries); !s.ok()) return s;
    if (auto s = tasks_.CreateTaskCache(kTaskCacheEntries); !s.ok()) return s;
    task_expires_.SetCheckInterval(std::chrono::seconds(schedules.task_expires_check_interval));
    tasks_.AddWatcher(&file_jobs_);
    tasks_.AddWatcher(&task_expires_);
    file_jobs_.AddWatcher(&package_jobs_);
    return missing_->Wire(schedules);
  }

  void StartSchedulers() override { task_expires_.Serve(); }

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
  Outcome<> SetProjectCache(const msg::Project& project) override { return missing_->SetProjectCache(project); }
  Outcome<> PackageDelete(const std::string& package_id, const std::string& operator_id) override {
    return missing_->PackageDelete(package_id, operator_id);
  }

 private:
  std::unique_ptr<CorePort> missing_;  // the parts of the core this build lacks
  core::TaskManage tasks_;
  core::FileJobManage file_jobs_;
  core::PackageJobManage package_jobs_;
  core::TaskExpiresManage task_expires_;
  core::BackgroundTasks background_;  // replays of reported states
};

}  // namespace

std::unique_ptr<CorePort> NewCore(const App& app) { return std::make_unique<CoreEngines>(app); }

}  // namespace transfer::api
