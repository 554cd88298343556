// What the transfer routes need of the transfer core (engines, caches,
// schedulers, log writers, event queues), as one interface: the handlers
// see these calls only, never the core's own headers, and start-up picks
// the implementation (the wired core, see core_adapter.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "transfer/api/config.h"
#include "transfer/models/file.h"
#include "transfer/models/file_job.h"
#include "transfer/models/logs.h"
#include "transfer/models/package.h"
#include "transfer/models/package_job.h"
#include "transfer/models/task.h"
#include "transfer/msg/manage.h"
#include "transfer/msg/outcome.h"
#include "transfer/msg/pagination.h"
#include "transfer/msg/task.h"
#include "transfer/msg/transfer_request.h"

namespace transfer::api {

// One segment of a run-time file job.
struct SegmentView {
  uint64_t size = 0;
  int state = 0;  // 2: finished
};

// A file job's row with its run-time part.
struct FileJobView {
  models::FileJob row;
  std::vector<SegmentView> segments;  // one per segment of the file, in order
};

// A package job's row with its run-time progress.
struct PackageJobView {
  models::PackageJob row;
  uint64_t finished_size = 0;  // bytes of the package's files this job has finished
};

// The open hourly record of one running task, with what the live traffic
// figures read of it (bytes).
struct HourFigures {
  int operation = 0;  // of the task: 1 upload, 2 download
  uint64_t rt_total_bytes = 0;
  uint64_t size_start = 0;
  uint64_t rt_total_traffic = 0;
  uint64_t traffic_start = 0;
  // What moved this hour; 0 when a node's totals went backwards (a
  // restarted session), never a wrapped huge number.
  uint64_t Traffic() const { return rt_total_traffic > traffic_start ? rt_total_traffic - traffic_start : 0; }
  uint64_t Size() const { return rt_total_bytes > size_start ? rt_total_bytes - size_start : 0; }
};

// The task states this instance stored and has not applied yet.
struct PendingFigures {
  size_t count = 0;
  int64_t oldest_age_ms = 0;  // how long the oldest has waited; 0 when none
};

// A client's report of a failed transfer, handed on as a package event.
struct TransferErrorEvent {
  std::string user_id;
  std::string package_id;
  int operation = 0;  // 1 upload, 2 download
  int err_no = 0;
  std::string errmsg;
  int64_t time = 0;  // Unix seconds
};

// Thread-safe: every call may come from any request thread at once.
class CorePort {
 public:
  virtual ~CorePort() = default;

  // Start-up: builds the run-time caches, installs the package-expiry
  // schedule, hands the schedules their settings and registers every
  // watcher in the service's order. Called once, before serving.
  [[nodiscard]] virtual platform::Status Wire(const ScheduleSettings& schedules) = 0;
  // Starts the three background schedulers (expiry, delayed deletion,
  // silent tasks); a period below 1 leaves that one off.
  virtual void StartSchedulers() = 0;
  // The orderly stop, after the listeners have stopped: ends the
  // schedulers and applies the task reports stored so far until
  // `deadline`; the rest of the core's work is finished when it goes.
  virtual void Drain(std::chrono::steady_clock::time_point deadline) = 0;

  // ---- file jobs
  // The job's row and run-time part; ErrNotExist (as a Status) when no row.
  virtual Outcome<FileJobView> GetFileJob(const std::string& user_id, const std::string& file_id, int operation) = 0;

  // ---- transfers
  // The client's transfer request of `file_id` (see core::RequestTransfer):
  // the answer's body, or the Error to answer.
  virtual Outcome<std::string> RequestTransfer(const std::string& user_id, const std::string& file_id,
                                               const std::string& client_ip, const msg::TransferReq& body) = 0;

  // ---- packages
  // A client's new package (see core::CreatePackageRequest): `package`
  // holds the request's project_id, title, notes and num_files, and comes
  // back with `files` as stored. Ok, or the Error to answer.
  virtual Outcome<> CreatePackage(const std::string& user_id, const std::string& client_ip, uint64_t declared_size,
                                  const std::vector<std::string>& receivers, models::Package& package,
                                  std::vector<models::File>& files) = 0;
  // Adds a client's files to the package of its upload job (see
  // core::AppendFilesRequest); `files` come back as stored. Ok, or the
  // Error to answer.
  virtual Outcome<> AppendPackageFiles(const std::string& user_id, const std::string& package_id,
                                       std::vector<models::File>& files) = 0;
  // The package jobs of a client's list (see core::ListPackageJobs), paged
  // by `paging` when given; *project: the project's record for the views,
  // when read. Or the Error to answer.
  virtual Outcome<std::vector<models::PackageJob>> ListPackageJobs(const std::string& caller,
                                                                   const std::string& project_id, bool own,
                                                                   const models::PackageJobFilter& filter,
                                                                   Pagination* paging,
                                                                   std::optional<msg::Project>* project) = 0;
  // The package a client asks for with its job of `operation` (0 none) in
  // *job (see core::PackageOfCaller), or the Error to answer.
  virtual Outcome<models::Package> PackageOfCaller(const std::string& caller, const std::string& package_id,
                                                   int operation, std::optional<PackageJobView>* job) = 0;
  // The job of (user, package, operation), soft-deleted included;
  // ErrNotExist (as a Status) when none.
  virtual Outcome<PackageJobView> GetPackageJob(const std::string& user_id, const std::string& package_id,
                                                int operation) = 0;
  // The package's upload job, soft-deleted included.
  virtual Outcome<PackageJobView> GetUploadPackageJob(const std::string& package_id) = 0;
  // The run-time progress of many rows, in their order.
  virtual Outcome<std::vector<PackageJobView>> GetPackageJobs(const std::vector<models::PackageJob>& rows) = 0;
  // Adds, then removes receivers of the package of `upload_job`; a single
  // user's failure is only logged (the caller checks the rows after).
  virtual Outcome<> PackageModifyRecipients(const models::PackageJob& upload_job,
                                            const std::vector<std::string>& add_ids,
                                            const std::vector<std::string>& remove_ids,
                                            const std::string& by_user_id) = 0;
  // Transfers the job again from the start, its file jobs included.
  virtual Outcome<> PackageJobReset(const models::PackageJob& job) = 0;
  // When the package's lifetime ends (Unix seconds; 0 none).
  virtual int64_t PackageExpiresAt(const models::Package& package, const models::PackageJob* upload_job) = 0;

  // ---- tasks
  // The zones' task-state callback: stores the batch's reports and replays
  // them in the background (see core::StoreReportBatch). `zone_id`: the
  // zone the sender authenticated as, whose tasks alone it may report; none
  // without zone authentication. Ok, or the Error to answer (the zone then
  // sends the batch again).
  virtual Outcome<> StoreReportBatch(const std::optional<std::string>& zone_id,
                                     const std::vector<msg::TaskState>& batch) = 0;
  // What of the stored reports still waits for its replay.
  virtual PendingFigures PendingReports() = 0;

  // ---- logs and notifications (queued; never fail)
  virtual void LogOperation(models::LogOperation row) = 0;
  virtual void NotifyTransferError(const TransferErrorEvent& event) = 0;

  // ---- internal API
  virtual Outcome<std::vector<HourFigures>> GetActiveHourTasks(const std::string& project_id) = 0;
  // Takes the user's queued package events (JSON objects, in order);
  // each is delivered once. Never fails.
  virtual std::vector<std::string> GetPackageEvents(const std::string& user_id) = 0;
  // Keeps the project record in Redis for 300 s.
  virtual Outcome<> SetProjectCache(const msg::Project& project) = 0;
  // PackageDelete of each id on `workers` threads, after this returns;
  // failures are logged. The core finishes them before it goes.
  virtual void PackageDeleteAllAsync(std::vector<std::string> package_ids, const std::string& operator_id,
                                     size_t workers) = 0;
  // Soft-deletes the package on behalf of `operator_id`, stopping its tasks
  // and deleting its stored files at the zones.
  virtual Outcome<> PackageDelete(const std::string& package_id, const std::string& operator_id) = 0;
};

}  // namespace transfer::api
