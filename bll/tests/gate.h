// A one-shot gate for tests of threads: tasks wait until it opens, and the
// test can wait until a number of tasks have arrived, each with a time
// limit so that a fault fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <condition_variable>

#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"

namespace bll_test {

class Gate {
 public:
  void Open() {
    platform::MutexLock lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Counts the caller as arrived, then waits for Open. False on time-out.
  bool Pass(std::chrono::seconds limit = std::chrono::seconds(10)) {
    platform::MutexLock lock(mu_);
    ++arrived_;
    cv_.notify_all();
    return cv_.wait_for(lock.native(), limit, [&]() REQUIRES(mu_) { return open_; });
  }
  // Waits until `n` callers have arrived. False on time-out.
  bool WaitArrived(int n, std::chrono::seconds limit = std::chrono::seconds(10)) {
    platform::MutexLock lock(mu_);
    return cv_.wait_for(lock.native(), limit, [&]() REQUIRES(mu_) { return arrived_ >= n; });
  }

 private:
  platform::Mutex mu_;
  std::condition_variable cv_;
  bool open_ GUARDED_BY(mu_) = false;
  int arrived_ GUARDED_BY(mu_) = 0;
};

}  // namespace bll_test
