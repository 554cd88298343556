// The CorePort over the transfer core as start-up wires it (wiring::Core):
// the engines, package deletion, the three schedules, the event queues,
// notifications, keepalives, log writers and hourly statistics, each
// watcher in its hub's order.
#include <chrono>
#include <memory>
#include <optional>

#include "osvik/utils/log/log.h"
#include "transfer/api/core_adapter.h"
#include "transfer/service/core/package_expires.h"
#include "transfer/service/wiring/core.h"

namespace transfer::api {

namespace {

core::CoreDeps depsOf(const App& app) {
  core::CoreDeps d;
  d.db = app.db.get();
  d.redis = app.redis;
  d.manage = app.manage.get();
  d.zone_options = app.ZoneOptions();
  return d;
}

wiring::CoreOptions optionsOf(const App& app) {
  wiring::CoreOptions o;
  o.settings = app.settings();
  return o;
}

class WiredCore final : public CorePort {
 public:
  explicit WiredCore(const App& app) : core_(depsOf(app), optionsOf(app)), db_(app.db.get()) {}

  ~WiredCore() override { core_.Stop(); }

  platform::Status Wire(const ScheduleSettings& s) override {
    wiring::Schedules w;
    w.pkg_expires_check_interval = s.pkg_expires_check_interval;
    w.pkg_delete_expires_check_interval = s.pkg_delete_expires_check_interval;
    w.pkg_delete_use_archive = s.pkg_delete_use_archive;
    w.task_expires_check_interval = s.task_expires_check_interval;
    return core_.Wire(w);
  }
  void StartSchedulers() override { core_.StartSchedulers(); }
  void Drain(std::chrono::steady_clock::time_point deadline) override { core_.Drain(deadline); }

  Outcome<FileJobView> GetFileJob(const std::string& user_id, const std::string& file_id, int operation) override {
    auto job = core_.file_jobs().GetFileJob(user_id, file_id, operation);
    if (!job.ok()) return job.status();
    FileJobView v;
    v.row = job->row;
    for (const core::Segment& seg : job->segments) v.segments.push_back({seg.size, seg.state});
    return v;
  }
  Outcome<> CreateFileJob(const std::string& user_id, const std::string& file_id, const std::string& package_id,
                          int operation) override {
    models::FileJob row;
    row.user_id = user_id;
    row.file_id = file_id;
    row.package_id = package_id;
    row.operation = operation;
    return core_.file_jobs().CreateFileJob(row);
  }
  Outcome<> FileJobReset(const std::string& user_id, const std::string& file_id, int operation) override {
    return core_.file_jobs().FileJobReset(user_id, file_id, operation);
  }
  Outcome<> FileJobForceFinish(const std::string& user_id, const std::string& file_id, int operation) override {
    return core_.file_jobs().FileJobForceFinish(user_id, file_id, operation);
  }
  Outcome<> FileJobUpdateProgress(const std::string& user_id, const std::string& file_id, int operation,
                                  const std::vector<std::string>& finished_segment_ids) override {
    return core_.file_jobs().FileJobUpdateProgress(user_id, file_id, operation, finished_segment_ids);
  }
  Outcome<BusyVerdict> CountUploadBusy(const std::string& user_id, const std::string& file_id) override {
    auto b = core_.file_jobs().CountUploadBusy(user_id, file_id);
    if (!b.ok()) return b.status();
    return BusyVerdict{b->refuse, b->stop_running, b->busy_times};
  }

  Outcome<> CreatePackage(const std::string& uploader_id, models::Package& package, std::vector<models::File>& files,
                          const std::vector<std::string>& receiver_ids,
                          const models::ClassicUnpacker& unpacker) override {
    return core_.creation().CreatePackage(uploader_id, package, files, receiver_ids, unpacker);
  }
  Outcome<> PackageAddFiles(const models::PackageJob& upload_job, std::vector<models::File>& files,
                            const models::ClassicUnpacker& unpacker) override {
    auto job = core_.package_jobs().GetPackageJob(upload_job.user_id, upload_job.package_id, upload_job.operation);
    if (!job.ok()) return job.status();
    return core_.creation().PackageAddFiles(*job, files, unpacker);
  }
  Outcome<PackageJobView> GetPackageJob(const std::string& user_id, const std::string& package_id,
                                        int operation) override {
    auto job = core_.package_jobs().GetPackageJob(user_id, package_id, operation);
    if (!job.ok()) return job.status();
    return PackageJobView{job->row, job->FinishedSize()};
  }
  Outcome<PackageJobView> GetUploadPackageJob(const std::string& package_id) override {
    auto job = core_.package_jobs().GetUploadPackageJob(package_id);
    if (!job.ok()) return job.status();
    return PackageJobView{job->row, job->FinishedSize()};
  }
  Outcome<std::vector<PackageJobView>> GetPackageJobs(const std::vector<models::PackageJob>& rows) override {
    auto jobs = core_.package_jobs().GetPackageJobs(rows);
    if (!jobs.ok()) return jobs.status();
    std::vector<PackageJobView> out;
    for (const auto& j : *jobs) out.push_back({j.row, j.FinishedSize()});
    return out;
  }
  Outcome<> PackageModifyRecipients(const models::PackageJob& upload_job, const std::vector<std::string>& add_ids,
                                    const std::vector<std::string>& remove_ids,
                                    const std::string& by_user_id) override {
    auto job = core_.package_jobs().GetPackageJob(upload_job.user_id, upload_job.package_id, upload_job.operation);
    if (!job.ok()) return job.status();
    return core_.creation().PackageModifyRecipients(*job, add_ids, remove_ids, by_user_id);
  }
  Outcome<> PackageJobReset(const models::PackageJob& row) override {
    auto job = core_.package_jobs().GetPackageJob(row.user_id, row.package_id, row.operation);
    if (!job.ok()) return job.status();
    return core_.package_jobs().PackageJobReset(*job, true);
  }
  int64_t PackageExpiresAt(const models::Package& package, const models::PackageJob* upload_job) override {
    return core::PackageExpiresAt(*db_, package, upload_job);
  }

  Outcome<> CreateTask(const models::Task& task) override {
    models::Task row = task;
    return core_.tasks().CreateTask(row);
  }
  Outcome<> SaveTaskState(const msg::TaskState& state, bool task_read) override {
    return core_.tasks().SaveTaskState(state, task_read);
  }
  std::set<size_t> StoredOfBatch(const std::string& sender, const std::vector<msg::TaskState>& batch) override {
    return core_.tasks().StoredOfBatch(core::TaskManage::BatchKey(sender, batch));
  }
  void RememberStoredOfBatch(const std::string& sender, const std::vector<msg::TaskState>& batch,
                             const std::set<size_t>& stored) override {
    core_.tasks().RememberStoredOfBatch(core::TaskManage::BatchKey(sender, batch), stored);
  }
  void ForgetBatch(const std::string& sender, const std::vector<msg::TaskState>& batch) override {
    core_.tasks().ForgetBatch(core::TaskManage::BatchKey(sender, batch));
  }
  void ProcessTaskStatesAsync(const std::string& task_id) override { core_.tasks().ProcessTaskStatesAsync(task_id); }
  PendingFigures PendingReports() override {
    const core::PendingReports& p = core_.tasks().pending();
    return PendingFigures{p.count(), p.OldestAge().count()};
  }

  void LogOperation(models::LogOperation row) override { core_.log_operation().Input(std::move(row)); }
  void NotifyTransferError(const TransferErrorEvent& ev) override {
    misc::NotificationPackageEvent n;
    n.users = {ev.user_id};
    n.ev_type = "transfer_error";
    n.ev_time = ev.time;
    n.package.id = ev.package_id;
    n.transfer_error = misc::TransferError{ev.package_id, ev.operation, ev.err_no, ev.errmsg};
    core_.notifier().Input(std::move(n));
  }

  Outcome<std::vector<HourFigures>> GetActiveHourTasks(const std::string& project_id) override {
    auto hours = core_.log_task_hour().GetActiveHourTasks(core_.tasks(), project_id);
    if (!hours.ok()) return hours.status();
    std::vector<HourFigures> out;
    for (const auto& h : *hours) {
      out.push_back({h.task.row.operation, h.rt_total_bytes, h.size_start, h.rt_total_traffic, h.traffic_start});
    }
    return out;
  }
  std::vector<std::string> GetPackageEvents(const std::string& user_id) override {
    std::vector<std::string> out;
    for (const misc::Event& ev : core_.events().GetPackageEvents(user_id)) out.push_back(misc::EncodeEvent(ev));
    return out;
  }
  Outcome<> SetProjectCache(const msg::Project& project) override { return core_.project_cache().Set(project); }
  Outcome<> WhilePackageLive(const std::string& package_id, const std::function<Outcome<>()>& fn) override {
    std::optional<Outcome<>> inner;
    auto s = core_.package_delete().WhileLive(package_id, [&]() -> platform::Status {
      inner.emplace(fn());
      return {};
    });
    if (!s.ok()) return s;
    return std::move(*inner);
  }
  void PackageDeleteAllAsync(std::vector<std::string> package_ids, const std::string& operator_id,
                             size_t workers) override {
    core_.package_delete().DeleteAllAsync(std::move(package_ids), operator_id, workers);
  }
  Outcome<> PackageDelete(const std::string& package_id, const std::string& operator_id) override {
    return core_.package_delete().PackageDelete(package_id, operator_id);
  }

 private:
  wiring::Core core_;
  platform::db::Db* db_;
};

}  // namespace

std::unique_ptr<CorePort> NewCore(const App& app) { return std::make_unique<WiredCore>(app); }

}  // namespace transfer::api
