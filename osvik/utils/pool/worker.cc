// Worker pool machinery: up to n handler threads take the waiting jobs in
// order; a thread is started when an item finds none idle.
#include "osvik/utils/pool/worker.h"

#include <exception>

#include "osvik/utils/log/log.h"

namespace osvik::pool {

platform::Status ErrBusy() { return {platform::Code::kBusy, "Pool: busy"}; }
bool IsBusy(const platform::Status& s) { return s.code() == platform::Code::kBusy; }

namespace internal {

Core::Core(int n) : n_(static_cast<size_t>(n)), capacity_(2 * n_ + 1) { workers_.reserve(n_); }

Core::~Core() {
  std::vector<std::thread> workers;
  {
    platform::MutexLock lock(mu_);
    closed_ = true;
    workers.swap(workers_);
  }
  not_full_.notify_all();
  work_.notify_all();
  for (auto& w : workers) w.join();  // each leaves once the queue is empty
}

void Core::pushLocked(std::unique_ptr<Job> job) {
  queue_.push_back(std::move(job));
  if (queue_.size() > idle_ && workers_.size() < n_) {
    ++idle_;  // counted idle from its start, so one item wakes one handler
    workers_.emplace_back([this] { work(); });
  } else {
    work_.notify_one();
  }
}

platform::Status Core::Put(std::unique_ptr<Job> job) {
  platform::MutexLock lock(mu_);
  not_full_.wait(lock.native(), [&]() REQUIRES(mu_) { return closed_ || queue_.size() < capacity_; });
  if (closed_) return {platform::Code::kInternal, "Pool: closed"};
  pushLocked(std::move(job));
  return {};
}

platform::Status Core::PutNoWait(std::unique_ptr<Job> job) {
  platform::MutexLock lock(mu_);
  if (closed_) return {platform::Code::kInternal, "Pool: closed"};
  if (queue_.size() >= capacity_) return ErrBusy();
  pushLocked(std::move(job));
  return {};
}

void Core::work() {
  platform::MutexLock lock(mu_);
  for (;;) {
    work_.wait(lock.native(), [&]() REQUIRES(mu_) { return !queue_.empty() || closed_; });
    if (queue_.empty()) return;  // closed and drained
    --idle_;
    std::unique_ptr<Job> job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    not_full_.notify_one();
    runOne(*job);
    job.reset();
    lock.lock();
    ++idle_;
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
