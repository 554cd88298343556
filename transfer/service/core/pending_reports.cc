// PendingReports: per-task store times and a sorted set of their heads.
#include "transfer/service/core/pending_reports.h"

namespace transfer::core {

// Tracks when reports were stored, so that the backlog's size and the age of its oldest entry can
// be read cheaply. Each task has a queue of times, and fronts_ holds exactly one time per queue,
// its head, so the oldest overall is the first element of that set.
PendingReports::PendingReports(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

void PendingReports::Stored(const std::string& task_id, size_t n) {
  // Without this, an empty queue would be created with a head in fronts_ that matches no entry.
  if (n == 0) return;
  const Clock::time_point at = now_();
  platform::MutexLock lock(mu_);
  auto& times = tasks_[task_id];
  if (times.empty()) fronts_.insert(at);
  times.insert(times.end(), n, at);
  count_ += n;
}

void PendingReports::popFront(std::map<std::string, std::deque<Clock::time_point>>::iterator it) {
  auto& times = it->second;
  // Erases one element by iterator; erasing by value would also drop equal times belonging to
  // other tasks.
  fronts_.erase(fronts_.find(times.front()));
  times.pop_front();
  --count_;
  if (times.empty()) {
    tasks_.erase(it);
  } else {
    fronts_.insert(times.front());
  }
}

void PendingReports::Taken(const std::string& task_id) {
  platform::MutexLock lock(mu_);
  auto it = tasks_.find(task_id);
  if (it != tasks_.end()) popFront(it);
}

void PendingReports::Drained(const std::string& task_id) {
  platform::MutexLock lock(mu_);
  auto it = tasks_.find(task_id);
  if (it == tasks_.end()) return;
  fronts_.erase(fronts_.find(it->second.front()));
  count_ -= it->second.size();
  tasks_.erase(it);
}

size_t PendingReports::count() const {
  platform::MutexLock lock(mu_);
  return count_;
}

std::chrono::milliseconds PendingReports::OldestAge() const {
  platform::MutexLock lock(mu_);
  if (fronts_.empty()) return std::chrono::milliseconds(0);
  return std::chrono::duration_cast<std::chrono::milliseconds>(now_() - *fronts_.begin());
}

}  // namespace transfer::core
