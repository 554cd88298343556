// The worker loop, its tasks and their failure records.
#include "bll/worker.h"

#include <system_error>

#include "lib/log/log.h"
#include "platform/base/start_thread.h"

namespace bll {

namespace {

// The export's record after a failure: state 1, its last progress and
// errno 100; a cancelled export's record is deleted as its close would.
template <class Q>
void markExportFailed(JobsExport<Q>& ex, const Q& query) {
  // Without a state repository there is no progress record to correct.
  if (ex.state_repo == nullptr) return;
  const std::string key = ExportStateKey(ex.export_task_id);
  // Whatever step failed, the cancel flag decides: the record is deleted rather than marked as an
  // error.
  if (ex.cancel.load()) {
    ex.state_repo->Delete(key);
    return;
  }
  // Progress starts at 0 and is replaced only if the old record can be read: an export that failed
  // at 40 keeps 40, one with no readable record shows 0.
  domain::models::ExportState state{1, 0, "", 100, query.company_id};
  if (auto last = ex.state_repo->Get(key); last.ok()) state.progress = last->progress;
  if (platform::Status s = ex.state_repo->Update(key, state); !s.ok()) lib::log::Errorln(s.message());
}

}  // namespace

// Threads of the tasks, shared with them so that a task never refers to
// the worker object itself.
struct BackgroundWorker::Tasks {
  platform::Mutex mu;
  std::condition_variable ended;  // a task ended
  size_t running GUARDED_BY(mu) = 0;
  uint64_t next_id GUARDED_BY(mu) = 0;
  std::map<uint64_t, std::thread> threads GUARDED_BY(mu);
  std::vector<uint64_t> done GUARDED_BY(mu);  // ended, not yet joined
  bool gave_up GUARDED_BY(mu) = false;        // Stop left tasks running

  // Joins the threads of the tasks that ended.
  void Reap() {
    // Collects the ended threads under the lock but joins them after releasing it, so other tasks
    // can record their end meanwhile. An id moves from done to a join exactly once.
    std::vector<std::thread> joinable;
    {
      platform::MutexLock lock(mu);
      std::vector<uint64_t> later;
      for (uint64_t id : done) {
        auto it = threads.find(id);
        if (it == threads.end()) {
          later.push_back(id);  // ended before its thread was recorded
          continue;
        }
        joinable.push_back(std::move(it->second));
        threads.erase(it);
      }
      done = std::move(later);
    }
    for (auto& t : joinable) t.join();
  }
};

ThreadStarter DefaultThreadStarter() {
  return [](std::function<void()> body) -> std::optional<std::thread> {
    try {
      return std::thread(std::move(body));
    } catch (const std::system_error&) {
      // A failed thread start becomes an empty result, which startTask turns into false for its
      // caller to record.
      return std::nullopt;
    }
  };
}

BackgroundWorker::BackgroundWorker(WorkerParts parts) : parts_(std::move(parts)), tasks_(std::make_shared<Tasks>()) {}

// The limitless wait matters because the loop and the tasks use objects the owner may destroy
// next.
BackgroundWorker::~BackgroundWorker() { Stop(std::chrono::milliseconds::max()); }

platform::Status BackgroundWorker::Start() {
  // Held throughout, so Start and Stop cannot interleave. A stopped worker cannot be started
  // again, as its queues stay closed.
  platform::MutexLock lock(stop_mu_);
  if (loop_.joinable() || stopped_) return {platform::Code::kInvalid, "the worker was started before"};
  if (parts_.lease != nullptr) {
    if (platform::Status s = parts_.lease->Start(); !s.ok()) return s;
  }
  auto loop = platform::StartThread([this] { workProcess(); });
  if (!loop.ok()) return {platform::Code::kInternal, "cannot start the worker: " + loop.status().message()};
  loop_ = std::move(loop).value();
  return platform::Status::Ok();
}

// Runs on the loop thread until Take returns nullopt. Ended threads are joined only when another
// request arrives or in Stop, so an idle worker may keep a few finished ones.
void BackgroundWorker::workProcess() {
  while (std::optional<WorkItem> item = parts_.queues->Take()) {
    tasks_->Reap();
    if (auto* deletion = std::get_if<DeleteRequest>(&*item)) {
      startDeletion(std::move(*deletion));
    } else if (auto* pkg = std::get_if<PkgJobsExportRequest>(&std::get<ExportRequest>(*item))) {
      startExport(std::move(*pkg), parts_.pkg_jobs);
    } else {
      startExport(std::move(std::get<FileJobsExportRequest>(std::get<ExportRequest>(*item))), parts_.file_jobs);
    }
    ++dispatched_;
  }
}

bool BackgroundWorker::startTask(std::function<void()> body) {
  std::shared_ptr<Tasks> tasks = tasks_;
  uint64_t id;
  {
    // Counted before the thread exists: a short task could otherwise end first and decrement an
    // unsigned 0. The id is drawn here too, because the task needs it to report its end.
    platform::MutexLock lock(tasks->mu);
    id = tasks->next_id++;
    ++tasks->running;
  }
  // The task holds its own reference to the shared bookkeeping, so it can still record its end
  // after Stop has detached it and the worker is gone.
  std::optional<std::thread> t = parts_.start_thread([tasks, id, body = std::move(body)] {
    body();
    platform::MutexLock lock(tasks->mu);
    tasks->done.push_back(id);
    --tasks->running;
    tasks->ended.notify_all();
  });
  platform::MutexLock lock(tasks->mu);
  // No thread means the body never ran and nothing will count it down, so it is done here.
  if (!t) {
    --tasks->running;
    return false;
  }
  // The task may already have put its id in done by now; Reap keeps such an id until this entry
  // exists.
  tasks->threads.emplace(id, std::move(*t));
  return true;
}

void BackgroundWorker::startDeletion(DeleteRequest request) {
  if (parts_.deletion == nullptr) return;
  DeletionWork* work = parts_.deletion;
  infras::repos::DeleteCompanyStateRepo* states = parts_.delete_states;
  infras::repos::TaskRunsRepo* runs = parts_.deletion_runs;
  // The request moves into the task below, so the failure path needs its own copy of the ids.
  DeleteRequest copy = request;
  if (runs != nullptr) {
    // Entered before the thread starts, so the deletion is on record from its first step. A failed
    // claim is only logged and the deletion still runs.
    if (platform::Status s = runs->Claim(request.task_id); !s.ok()) {
      lib::log::Errorln("company deletion " + request.task_id + ": cannot record it as running here: " + s.message());
    }
  }
  auto release = [runs](const std::string& task_id) {
    if (runs == nullptr) return;
    if (platform::Status s = runs->Release(task_id); !s.ok()) {
      lib::log::Errorln("company deletion " + task_id + ": cannot record its end: " + s.message());
    }
  };
  bool started = startTask([work, release, request = std::move(request)] {
    if (std::optional<bll::Error> err = work->DeleteProcess(request)) lib::log::Errorln(err->Text());
    release(request.task_id);
  });
  if (started) return;
  // The task that would have released the claim never ran, so it is released here before the
  // failure is recorded.
  release(copy.task_id);
  lib::log::Errorln("cannot start the deletion task " + copy.task_id + " of company " + copy.company_id);
  if (states == nullptr) return;
  domain::models::DeleteCompanyState failed{1, 0, 100, copy.company_id};
  if (platform::Status s = states->Update(copy.task_id, failed); !s.ok()) lib::log::Errorln(s.message());
}

template <class Q>
void BackgroundWorker::startExport(JobsExportRequest<Q> request, const ExportSteps<Q>& steps) {
  // A request without an exporter names no task: nothing to run or report.
  if (!request.exporter) return;
  ExportTaskStore* registry = parts_.registry;
  // Exporter and query are kept aside because the request moves into the task, and the path for an
  // unstartable thread still needs both.
  std::shared_ptr<JobsExport<Q>> exporter = request.exporter;
  Q query = request.query;
  bool started = startTask([registry, steps, request = std::move(request)] {
    JobsExport<Q>& ex = *request.exporter;
    // Each step runs only if the one before succeeded. A step that was not supplied counts as a
    // kInternal failure and ends in the same record as a real one.
    platform::Status s = steps.open ? ex.Open(steps.open) : platform::Status(platform::Code::kInternal, "no open step");
    if (s.ok()) {
      s = steps.process ? ex.Process(request.query, steps.process, request.time_offset)
                        : platform::Status(platform::Code::kInternal, "no process step");
    }
    if (s.ok()) {
      s = steps.close ? ex.Close(steps.close) : platform::Status(platform::Code::kInternal, "no close step");
      // The operators' log readers look for this line, at error level, as the
      // sign that an export ran through; kept as they know it.
      if (s.ok()) lib::log::Errorln("close==========");
    }
    if (!s.ok()) {
      lib::log::Errorln(s.message());
      markExportFailed(ex, request.query);
    }
    // Removed last, after any failure record is written, so the export can be found in the
    // registry for as long as its task works.
    registry->Remove(ex.export_task_id);
  });
  if (started) return;
  lib::log::Errorln("cannot start the export task " + exporter->export_task_id);
  markExportFailed(*exporter, query);
  registry->Remove(exporter->export_task_id);
}

bool BackgroundWorker::Stop(std::chrono::milliseconds deadline, std::chrono::milliseconds cancel_wait) {
  bool first;
  {
    platform::MutexLock lock(stop_mu_);
    // Only the first call closes the queues and joins the loop. Later calls skip to waiting for
    // the tasks, so a caller may try again with another deadline.
    first = !stopped_;
    if (first) {
      stopped_ = true;
      parts_.queues->Close();
      // Joined before the tasks are waited for: once the loop has ended no new task can start, so
      // the running count can only fall. The loop never takes stop_mu_, so joining under it cannot
      // deadlock.
      if (loop_.joinable()) loop_.join();
      for (WorkItem& item : parts_.queues->TakeRemaining()) {
        // Only exports have a registry entry to remove; a deletion still queued was never claimed.
        if (auto* exp = std::get_if<ExportRequest>(&item)) {
          std::visit(
              [&](auto& r) {
                if (r.exporter) parts_.registry->Remove(r.exporter->export_task_id);
              },
              *exp);
        }
      }
    }
  }
  {
    platform::MutexLock lock(tasks_->mu);
    if (tasks_->gave_up) return false;
  }
  bool all_ended = waitTasks(deadline);
  if (!all_ended) {
    // With nothing cancelled, only tasks that cannot be hurried remain, so the second wait is
    // skipped.
    const size_t cancelled = parts_.registry->CancelAll();
    if (cancelled > 0) {
      lib::log::Base().Warnf("background worker: cancelling %zu export(s) still running after %lld ms", cancelled,
                             static_cast<long long>(deadline.count()));
      all_ended = waitTasks(cancel_wait);
    }
  }
  tasks_->Reap();
  // Nothing left running here: the lease ends; else it lapses, and another
  // instance takes over what still runs.
  if (parts_.lease != nullptr) parts_.lease->Stop(all_ended);
  if (!all_ended) {
    // Left to end with the process; they hold what they use.
    platform::MutexLock lock(tasks_->mu);
    // Makes every later Stop return false at once. Without it the destructor would wait without
    // limit for the tasks given up here.
    tasks_->gave_up = true;
    lib::log::Base().Errorf("background worker: gave up on %zu task(s) still running", tasks_->running);
    // Destroying a joinable std::thread terminates the process, so each is detached before the map
    // is cleared.
    for (auto& [id, t] : tasks_->threads) t.detach();
    tasks_->threads.clear();
    return false;
  }
  if (first) lib::log::Base().Infof("background worker stopped");
  return true;
}

bool BackgroundWorker::waitTasks(std::chrono::milliseconds limit) {
  platform::MutexLock lock(tasks_->mu);
  auto pred = [&]() REQUIRES(tasks_->mu) { return tasks_->running == 0; };
  // The maximum means no limit and needs the plain wait: wait_for adds the duration to the current
  // time, which would overflow.
  if (limit == std::chrono::milliseconds::max()) {
    tasks_->ended.wait(lock.native(), pred);
    return true;
  }
  return tasks_->ended.wait_for(lock.native(), limit, pred);
}

size_t BackgroundWorker::Running() const {
  platform::MutexLock lock(tasks_->mu);
  return tasks_->running;
}

}  // namespace bll
