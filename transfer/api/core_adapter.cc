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
#include "transfer/service/core/package_list.h"
#include "transfer/service/core/package_request.h"
#include "transfer/service/core/task_report_batch.h"
#include "transfer/service/core/transfer_request.h"
#include "transfer/service/wiring/core.h"

namespace transfer::api {

namespace {

// Hands the core borrowed pointers to the database and manage client that app owns, so app must
// outlive every CoreDeps made here. The constructor calls this once for core_ and once for
// transfers_, so the engines and the request functions work on the same database.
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

// Joins two kinds of core code behind one port: engines owned by core_, called directly, and free
// functions such as core::RequestTransfer, which get their engines through transfers_ or
// packages_. Results are copied into the port's view structs, so the routes need none of the
// core's headers.
class WiredCore final : public CorePort {
 public:
  // core_ is built first; the body then stores addresses of its engines in transfers_ and
  // packages_. Those addresses and the captured this hold only while the object stays where it was
  // built, so it must not be copied or moved.
  explicit WiredCore(const App& app) : core_(depsOf(app), optionsOf(app)), db_(app.db.get()) {
    transfers_.deps = depsOf(app);
    transfers_.settings = app.settings();
    transfers_.file_jobs = &core_.file_jobs();
    transfers_.tasks = &core_.tasks();
    transfers_.package_delete = &core_.package_delete();
    // The row goes through this to core_'s operation log. Capturing this is sound because
    // transfers_ and packages_ are destroyed before core_.
    transfers_.log_operation = [this](models::LogOperation row) { core_.log_operation().Input(std::move(row)); };
    packages_.deps = transfers_.deps;
    packages_.settings = transfers_.settings;
    packages_.creation = &core_.creation();
    packages_.package_jobs = &core_.package_jobs();
    packages_.log_operation = transfers_.log_operation;
  }

  // A destructor body runs before any member is destroyed, so the core is stopped while the parts
  // that point into it still exist.
  ~WiredCore() override { core_.Stop(); }

  // Copies the settings field by field from the API's type to the wiring's. A schedule setting
  // added to one struct must be added here too, or the core keeps its own default for it.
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
    // Segments are copied in the job's order, so index i of the view is segment i of the file. The
    // view is a snapshot and does not follow later progress.
    for (const core::Segment& seg : job->segments) v.segments.push_back({seg.size, seg.state});
    return v;
  }
  Outcome<std::string> RequestTransfer(const std::string& user_id, const std::string& file_id,
                                       const std::string& client_ip, const msg::TransferReq& body) override {
    // TransferAsk is filled by position, and its first three values are all strings here.
    // Reordering its fields would swap the ids and the address without a compile error.
    return core::RequestTransfer(transfers_, core::TransferAsk{user_id, file_id, client_ip, body});
  }

  Outcome<> CreatePackage(const std::string& user_id, const std::string& client_ip, uint64_t declared_size,
                          const std::vector<std::string>& receivers, models::Package& package,
                          std::vector<models::File>& files) override {
    return core::CreatePackageRequest(packages_, user_id, client_ip, declared_size, receivers, package, files);
  }
  Outcome<> AppendPackageFiles(const std::string& user_id, const std::string& package_id,
                               std::vector<models::File>& files) override {
    return core::AppendFilesRequest(packages_, user_id, package_id, files);
  }
  Outcome<std::vector<models::PackageJob>> ListPackageJobs(const std::string& caller, const std::string& project_id,
                                                           bool own, const models::PackageJobFilter& filter,
                                                           Pagination* paging,
                                                           std::optional<msg::Project>* project) override {
    return core::ListPackageJobs(packages_, caller, project_id, own, filter, paging, project);
  }
  Outcome<models::Package> PackageOfCaller(const std::string& caller, const std::string& package_id, int operation,
                                           std::optional<PackageJobView>* job) override {
    // PackageOfCaller fills a core::PackageJob, which the routes cannot see, so it lands in a
    // local first. *job is written when a job was found, even if pkg holds an error, and otherwise
    // keeps the caller's value; job must not be null.
    std::optional<core::PackageJob> found;
    auto pkg = core::PackageOfCaller(packages_, caller, package_id, operation, &found);
    if (found) *job = PackageJobView{found->row, found->FinishedSize()};
    return pkg;
  }
  Outcome<PackageJobView> GetPackageJob(const std::string& user_id, const std::string& package_id,
                                        int operation) override {
    auto job = core_.package_jobs().GetPackageJob(user_id, package_id, operation);
    if (!job.ok()) return job.status();
    // The finished size is worked out at this moment and stored beside the row, so a caller that
    // needs fresh progress has to ask again.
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
    // The port passes a plain row, but the creation engine needs the run-time job, so it is looked
    // up again. Just the user, package and operation of upload_job are used; changes the caller
    // made to other fields of the row have no effect here.
    auto job = core_.package_jobs().GetPackageJob(upload_job.user_id, upload_job.package_id, upload_job.operation);
    if (!job.ok()) return job.status();
    return core_.creation().PackageModifyRecipients(*job, add_ids, remove_ids, by_user_id);
  }
  Outcome<> PackageJobReset(const models::PackageJob& row) override {
    // As in PackageModifyRecipients, the row serves as a key and the run-time job is fetched
    // before the reset.
    auto job = core_.package_jobs().GetPackageJob(row.user_id, row.package_id, row.operation);
    if (!job.ok()) return job.status();
    return core_.package_jobs().PackageJobReset(*job, true);
  }
  int64_t PackageExpiresAt(const models::Package& package, const models::PackageJob* upload_job) override {
    // This function takes the database itself and not one of the parts, which is why the class
    // keeps db_. It is dereferenced unchecked, so app.db must be set before NewCore.
    return core::PackageExpiresAt(*db_, package, upload_job);
  }

  Outcome<> StoreReportBatch(const std::optional<std::string>& zone_id,
                             const std::vector<msg::TaskState>& batch) override {
    return core::StoreReportBatch(core_.tasks(), *db_, zone_id, batch);
  }
  PendingFigures PendingReports() override {
    const core::PendingReports& p = core_.tasks().pending();
    // Count and age come from two calls, so a report stored or applied in between can leave them
    // slightly out of step. count() yields the bare number of the duration's own unit, and the
    // field it fills is in milliseconds.
    return PendingFigures{p.count(), p.OldestAge().count()};
  }

  void LogOperation(models::LogOperation row) override { core_.log_operation().Input(std::move(row)); }
  void NotifyTransferError(const TransferErrorEvent& ev) override {
    misc::NotificationPackageEvent n;
    // The user who reported the failure is the one recipient. Of the package just the id is filled
    // in; the details travel in transfer_error.
    n.users = {ev.user_id};
    n.ev_type = "transfer_error";
    n.ev_time = ev.time;
    n.package.id = ev.package_id;
    // Filled by position: operation and err_no are both int, so swapping them would still compile.
    n.transfer_error = misc::TransferError{ev.package_id, ev.operation, ev.err_no, ev.errmsg};
    core_.notifier().Input(std::move(n));
  }

  Outcome<std::vector<HourFigures>> GetActiveHourTasks(const std::string& project_id) override {
    auto hours = core_.log_task_hour().GetActiveHourTasks(core_.tasks(), project_id);
    if (!hours.ok()) return hours.status();
    std::vector<HourFigures> out;
    for (const auto& h : *hours) {
      // The order must match HourFigures, whose Size() and Traffic() subtract the third value from
      // the second and the fifth from the fourth. With rt_total_bytes 700 and size_start 500,
      // Size() gives 200; swapped, it would give 0.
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
  void PackageDeleteAllAsync(std::vector<std::string> package_ids, const std::string& operator_id,
                             size_t workers) override {
    // The list is moved in because the deletions go on after this call has returned.
    core_.package_delete().DeleteAllAsync(std::move(package_ids), operator_id, workers);
  }
  Outcome<> PackageDelete(const std::string& package_id, const std::string& operator_id) override {
    return core_.package_delete().PackageDelete(package_id, operator_id);
  }

 private:
  // Must stay the first member: it is then built before the parts that point into it and destroyed
  // after them.
  wiring::Core core_;
  // Borrowed from App, never freed here.
  platform::db::Db* db_;
  core::TransferParts transfers_;  // over core_'s engines
  core::PackageParts packages_;    // over core_'s engines
};

}  // namespace

// Building the object starts no schedule. The caller still has to call Wire once before serving,
// and StartSchedulers for the background work.
std::unique_ptr<CorePort> NewCore(const App& app) { return std::make_unique<WiredCore>(app); }

}  // namespace transfer::api
