// Worker pool machinery: the dispatcher takes queued jobs in order, waits
// for one of n slots and hands the job to an idle worker thread (started on
// demand, kept for reuse).
#include "osvik/utils/pool/worker.h"

#include <exception>

#include "osvik/utils/log/log.h"

namespace osvik::pool {

platform::Status ErrBusy() { return {platform::Code::kBusy, "Pool: busy"}; }
bool IsBusy(const platform::Status& s) { return s.code() == platform::Code::kBusy; }

namespace internal {

Core::Core(int n) : n_(static_cast<size_t>(n)) {
  workers_.reserve(n_);
  dispatcher_ = std::thread([this] { serve(); });
}

Core::~Core() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  changed_.notify_all();
  dispatcher_.join();  // returns once the queue is drained into the workers
  {
    std::lock_guard lock(mu_);
    dispatcher_done_ = true;
  }
  changed_.notify_all();
  for (auto& w : workers_) w.join();
}

platform::Status Core::Put(std::unique_ptr<Job> job) {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return closed_ || queue_.size() < 2 * n_; });
  if (closed_) return {platform::Code::kInternal, "Pool: closed"};
  queue_.push_back(std::move(job));
  lock.unlock();
  changed_.notify_all();
  return {};
}

platform::Status Core::PutNoWait(std::unique_ptr<Job> job) {
  std::unique_lock lock(mu_);
  if (closed_) return {platform::Code::kInternal, "Pool: closed"};
  if (queue_.size() >= 2 * n_) return ErrBusy();
  queue_.push_back(std::move(job));
  lock.unlock();
  changed_.notify_all();
  return {};
}

void Core::serve() {
  std::unique_lock lock(mu_);
  for (;;) {
    changed_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return;  // closed and drained
    std::unique_ptr<Job> job = std::move(queue_.front());
    queue_.pop_front();
    changed_.notify_all();  // room for a waiting Put
    // The dispatcher now holds the job until a slot is free.
    changed_.wait(lock, [&] { return running_ < n_; });
    ++running_;
    handoff_.push_back(std::move(job));
    if (idle_workers_ < handoff_.size() && workers_.size() < n_) {
      workers_.emplace_back([this] { work(); });
    }
    changed_.notify_all();
  }
}

void Core::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_workers_;
    changed_.wait(lock, [&] { return !handoff_.empty() || dispatcher_done_; });
    --idle_workers_;
    if (handoff_.empty()) return;
    std::unique_ptr<Job> job = std::move(handoff_.front());
    handoff_.pop_front();
    lock.unlock();
    runOne(*job);
    job.reset();
    lock.lock();
    --running_;
    changed_.notify_all();
  }
}

void Core::runOne(Job& job) {
  try {
    (void)job.Run();  // a handler reports its own failures; the pool ignores them
  } catch (const std::exception& e) {
    OSVIK_ERRORF("worker pool: handler failed: %s", e.what());
  } catch (...) {
    OSVIK_ERRORF("worker pool: handler failed with a non-standard exception");
  }
}

}  // namespace internal
}  // namespace osvik::pool
