// A one-shot gate for tests of threads: tasks wait until it opens, and the
// test can wait until a number of tasks have arrived, each with a time
// limit so that a fault fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace bll_test {

class Gate {
 public:
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Counts the caller as arrived, then waits for Open. False on time-out.
  bool Pass(std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    ++arrived_;
    cv_.notify_all();
    return cv_.wait_for(lock, limit, [&] { return open_; });
  }
  // Waits until `n` callers have arrived. False on time-out.
  bool WaitArrived(int n, std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return arrived_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;  // guarded by mu_
  int arrived_ = 0;    // guarded by mu_
};

}  // namespace bll_test
