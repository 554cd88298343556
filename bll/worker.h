// The background worker of the administration back ends: one loop per
// process takes export and deletion requests off the work queues and runs
// each in a thread of its own, so a new request never waits for a running
// one. Tasks report progress in Redis; their failures are logged on the
// structured logger and shown in the progress record (errno 100), never
// returned to a caller.
//
// An export task runs its kind's open, process and close steps in order,
// stops at the first failure, and removes its registry entry when it ends,
// whatever the outcome. A failed step leaves the progress record at state
// 1 with its last progress and errno 100 (a cancelled export's record is
// deleted instead). A task whose thread cannot be started gets the same
// failed record; the worker goes on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "bll/background_requests.h"
#include "bll/error.h"
#include "bll/export_registry.h"
#include "bll/task_lease.h"
#include "bll/work_queues.h"
#include "infras/repos/task_runs_repo.h"
#include "infras/repos/task_state_repos.h"
#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"

namespace bll {

// The three steps of one kind of export; each returns its failure.
template <class Q>
struct ExportSteps {
  typename bll::JobsExport<Q>::Phase open;
  typename bll::JobsExport<Q>::ProcessPhase process;
  typename bll::JobsExport<Q>::Phase close;
};

// The company deletion the worker runs, one call per deletion request.
class DeletionWork {
 public:
  virtual ~DeletionWork() = default;
  // Runs the deletion to its end, keeping its progress record; the error it
  // returns is logged by the worker.
  virtual std::optional<bll::Error> DeleteProcess(const DeleteRequest& request) = 0;
};

// Starts `body` on a new thread; nullopt when no thread can be made.
using ThreadStarter = std::function<std::optional<std::thread>(std::function<void()> body)>;
ThreadStarter DefaultThreadStarter();

// What the worker works with. The pointers must outlive the worker and
// every task it started (Stop waits for them).
struct WorkerParts {
  WorkQueues* queues = nullptr;
  ExportTaskStore* registry = nullptr;
  // Null: deletion requests are taken and dropped (the company program
  // queues none).
  DeletionWork* deletion = nullptr;
  // Where a deletion whose task cannot be started is marked failed; null:
  // not marked.
  infras::repos::DeleteCompanyStateRepo* delete_states = nullptr;
  // Null: no lease. Else the worker starts it with its loop and stops it
  // in Stop: ended at once when every task ended, else left to lapse so
  // that another instance takes over what still runs.
  TaskLease* lease = nullptr;
  // Where each deletion is entered while it runs, for the take-over of a
  // dead instance's tasks; null: nowhere.
  infras::repos::TaskRunsRepo* deletion_runs = nullptr;
  ExportSteps<domain::repos::PackageJobQuery> pkg_jobs;
  ExportSteps<domain::repos::FileJobQuery> file_jobs;
  ThreadStarter start_thread = DefaultThreadStarter();
};

class BackgroundWorker {
 public:
  explicit BackgroundWorker(WorkerParts parts);
  // Stops the loop; waits for running tasks without a limit unless Stop
  // already gave up on them.
  ~BackgroundWorker();
  BackgroundWorker(const BackgroundWorker&) = delete;
  BackgroundWorker& operator=(const BackgroundWorker&) = delete;

  // Starts the lease, if any, and the loop (WorkProcess), which idles
  // until a request arrives. kInvalid when started before; kInternal when
  // a thread cannot start.
  [[nodiscard]] platform::Status Start();

  // Closes the queues (waiting producers are released, later requests
  // refused), ends the loop, drops the requests never taken (their registry
  // entries go), and waits up to `deadline` for the running tasks. Exports
  // still running then are cancelled (each stops before its next row,
  // deletes its progress record and writes no file) and get up to
  // `cancel_wait` more to end; a deletion cannot be cancelled. True when
  // every task ended; false when some still run: they are left to end
  // with the process. Logs the cancellation and the outcome. Idempotent.
  // Not from a task.
  bool Stop(std::chrono::milliseconds deadline,
            std::chrono::milliseconds cancel_wait = std::chrono::milliseconds::zero());

  // Tasks started and not yet ended.
  size_t Running() const;
  // Requests taken off the queues and dealt with (started, found
  // unstartable, or dropped).
  uint64_t Dispatched() const { return dispatched_.load(); }

 private:
  struct Tasks;
  void workProcess();
  void startDeletion(DeleteRequest request);
  template <class Q>
  void startExport(JobsExportRequest<Q> request, const ExportSteps<Q>& steps);
  bool startTask(std::function<void()> body);
  // Waits up to `limit` (max: without one) for the running tasks to end.
  bool waitTasks(std::chrono::milliseconds limit);

  WorkerParts parts_;
  std::shared_ptr<Tasks> tasks_;
  std::atomic<uint64_t> dispatched_{0};
  std::thread loop_;
  platform::Mutex stop_mu_;
  bool stopped_ GUARDED_BY(stop_mu_) = false;
};

}  // namespace bll
