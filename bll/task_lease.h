// The lease that shows this instance of a back end alive, and the
// take-over of the background tasks of instances whose lease lapsed. While
// the worker runs, a thread renews this instance's lease every third of
// its time to live and looks for owners whose lease has lapsed; the first
// live instance to notice one takes its exports and company deletions over
// (infras/repos/task_lease_repo.h) and marks their records failed
// (bll/task_recovery.h), whatever address the dead one listened on and
// whether or not it ever restarts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <string>
#include <thread>

#include "infras/repos/task_lease_repo.h"
#include "infras/repos/task_runs_repo.h"
#include "infras/repos/task_state_repos.h"
#include "platform/base/mutex.h"
#include "platform/base/result.h"
#include "platform/base/thread_annotations.h"

namespace bll {

// What the lease works with; the pointers outlive it.
struct TaskLeaseParts {
  std::string runner_id;  // this instance (infras/repos/task_runs_repo.h)
  std::chrono::milliseconds ttl{std::chrono::seconds(10)};
  infras::repos::TaskLeaseRepo* leases = nullptr;
  infras::repos::TaskRunsRepo* export_runs = nullptr;    // this instance's
  infras::repos::TaskRunsRepo* deletion_runs = nullptr;  // this instance's
  infras::repos::ExportStateRepo* export_states = nullptr;
  infras::repos::DeleteCompanyStateRepo* delete_states = nullptr;
};

class TaskLease {
 public:
  explicit TaskLease(TaskLeaseParts parts) : parts_(std::move(parts)) {}
  // Stop(false).
  ~TaskLease();
  TaskLease(const TaskLease&) = delete;
  TaskLease& operator=(const TaskLease&) = delete;

  // Takes the lease (a Redis failure is logged; the thread tries again)
  // and starts the thread. kInvalid when started before; kInternal when
  // the thread cannot start.
  [[nodiscard]] platform::Status Start();
  // Ends the thread. With `release` (nothing of this instance runs any
  // more) the lease ends at once and this instance leaves the owners;
  // otherwise it lapses by itself, and what still runs is taken over once
  // it has. Idempotent.
  void Stop(bool release);

  // One renewal: when the lease had lapsed, this instance's running tasks
  // are entered again (another instance may have taken them over).
  void Renew();
  // One look at the other owners: takes over and marks the tasks of each
  // one whose lease has lapsed. How many records were marked.
  size_t TakeOverDead();

  const std::string& runner_id() const { return parts_.runner_id; }

 private:
  void loop();

  const TaskLeaseParts parts_;
  platform::Mutex mu_;
  std::condition_variable wake_;
  bool stopping_ GUARDED_BY(mu_) = false;
  std::thread thread_;
};

}  // namespace bll
