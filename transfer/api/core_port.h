// What the transfer routes need of the transfer core (engines, caches,
// schedulers, log writers, event queues), as one interface: the handlers
// see these calls only, never the core's own headers, and start-up picks
// the implementation (the wired core, see core_adapter.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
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
#include "transfer/models/unpack.h"
#include "transfer/msg/manage.h"
#include "transfer/msg/outcome.h"
#include "transfer/msg/task.h"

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

// The verdict of the upload busy rule (see CorePort::CountUploadBusy).
struct BusyVerdict {
  bool refuse = false;        // the job is running and the count is below 3
  bool stop_running = false;  // the count reached 3: the job's tasks must be stopped first
  int busy_times = 0;         // the count after the rule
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
  // Inserts a new job row (new id, state 0).
  virtual Outcome<> CreateFileJob(const std::string& user_id, const std::string& file_id, const std::string& package_id,
                                  int operation) = 0;
  virtual Outcome<> FileJobReset(const std::string& user_id, const std::string& file_id, int operation) = 0;
  virtual Outcome<> FileJobForceFinish(const std::string& user_id, const std::string& file_id, int operation) = 0;
  virtual Outcome<> FileJobUpdateProgress(const std::string& user_id, const std::string& file_id, int operation,
                                          const std::vector<std::string>& finished_segment_ids) = 0;
  // The upload busy rule, under the file job's lock: a job whose row is
  // running (state 1) counts one more busy request; below 3 the request is
  // refused; at 3 it goes on and the count returns to 0, as it does for
  // every request that goes on.
  virtual Outcome<BusyVerdict> CountUploadBusy(const std::string& user_id, const std::string& file_id) = 0;

  // ---- packages
  // Stores the package, its files, the uploader's job and one job per
  // receiver in one transaction (see core::PackageCreation); the rows come
  // back with their ids and derived fields.
  virtual Outcome<> CreatePackage(const std::string& uploader_id, models::Package& package,
                                  std::vector<models::File>& files, const std::vector<std::string>& receiver_ids,
                                  const models::ClassicUnpacker& unpacker) = 0;
  // Adds files to the package of `upload_job` under its lock; an empty list
  // closes the package.
  virtual Outcome<> PackageAddFiles(const models::PackageJob& upload_job, std::vector<models::File>& files,
                                    const models::ClassicUnpacker& unpacker) = 0;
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
  // Inserts the task row (state 0) and announces its creation.
  virtual Outcome<> CreateTask(const models::Task& task) = 0;
  // Queues one progress report of an existing task (ErrNotExist as a
  // Status when the task has no row). `task_read`: the caller has just read
  // the task's row, which is then not read again.
  virtual Outcome<> SaveTaskState(const msg::TaskState& state, bool task_read) = 0;
  // What an earlier, failed attempt of the same batch of reports (same
  // sender, same reports) stored: the indices to skip on its resend. See
  // core::TaskManage::StoredOfBatch.
  virtual std::set<size_t> StoredOfBatch(const std::string& sender, const std::vector<msg::TaskState>& batch) = 0;
  virtual void RememberStoredOfBatch(const std::string& sender, const std::vector<msg::TaskState>& batch,
                                     const std::set<size_t>& stored) = 0;
  virtual void ForgetBatch(const std::string& sender, const std::vector<msg::TaskState>& batch) = 0;
  // Applies the queued reports of a task in the background; never waits.
  virtual void ProcessTaskStatesAsync(const std::string& task_id) = 0;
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
  // Runs fn under the lock a deletion of the package holds, once the
  // package is found not deleted: a deletion then either saw what fn wrote
  // or comes after it. ErrNotExist (as a Status; fn not run) when the
  // package is deleted; the lock's or a read's failure; else fn's outcome.
  virtual Outcome<> WhilePackageLive(const std::string& package_id, const std::function<Outcome<>()>& fn) = 0;
  // PackageDelete of each id on `workers` threads, after this returns;
  // failures are logged. The core finishes them before it goes.
  virtual void PackageDeleteAllAsync(std::vector<std::string> package_ids, const std::string& operator_id,
                                     size_t workers) = 0;
  // Soft-deletes the package on behalf of `operator_id`, stopping its tasks
  // and deleting its stored files at the zones.
  virtual Outcome<> PackageDelete(const std::string& package_id, const std::string& operator_id) = 0;
};

}  // namespace transfer::api
