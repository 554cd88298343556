// The task states this process stored and has not applied yet: how many
// wait and how long the oldest has waited, so the callback can refuse new
// states while the backlog is past its bound.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"

namespace transfer::core {

// Thread-safe. Counts per task, oldest first; a task's count goes when a
// replay finds its list empty, or when the replays give the task up, so a
// report that another instance applied is not counted here for ever.
class PendingReports {
 public:
  using Clock = std::chrono::steady_clock;
  explicit PendingReports(std::function<Clock::time_point()> now = Clock::now);

  // n reports of the task were stored now.
  void Stored(const std::string& task_id, size_t n = 1);
  // One report of the task was taken off its list (applied or skipped).
  void Taken(const std::string& task_id);
  // None of the task's reports waits any more (its list is empty, or the
  // replays gave it up).
  void Drained(const std::string& task_id);

  size_t count() const;
  // How long the oldest counted report has waited; 0 when none waits.
  std::chrono::milliseconds OldestAge() const;

 private:
  void popFront(std::map<std::string, std::deque<Clock::time_point>>::iterator it) REQUIRES(mu_);

  std::function<Clock::time_point()> now_;
  mutable platform::Mutex mu_;
  std::map<std::string, std::deque<Clock::time_point>> tasks_ GUARDED_BY(mu_);  // store times, oldest first
  std::multiset<Clock::time_point> fronts_ GUARDED_BY(mu_);                     // each task's oldest
  size_t count_ GUARDED_BY(mu_) = 0;
};

}  // namespace transfer::core
