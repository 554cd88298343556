// The watcher of one accepted connection while the worker waits for its
// transfer: a thread that calls a tick function every interval, a wake
// function whenever it is woken, and a deadline function once when an
// optional deadline passes, until it is finished.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <optional>
#include <thread>

#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"

namespace node::service::task {

class ConnMonitor {
 public:
  using Clock = std::chrono::steady_clock;
  struct Hooks {
    std::function<void()> tick;      // every interval
    std::function<void()> wake;      // after each Wake()
    std::function<void()> deadline;  // once, when the deadline has passed
  };

  // Starts the thread. Empty hooks are skipped.
  ConnMonitor(std::chrono::milliseconds interval, Hooks hooks, std::optional<Clock::time_point> deadline = {});
  // Finish()es.
  ~ConnMonitor();
  ConnMonitor(const ConnMonitor&) = delete;
  ConnMonitor& operator=(const ConnMonitor&) = delete;

  // Makes the thread run the wake hook soon; a wake is never lost, however
  // busy the thread is. Any thread.
  void Wake();
  // Signals done and waits until the thread has ended; after it no hook
  // runs. Idempotent. REQUIRES: not called from a hook.
  void Finish();

 private:
  void run();

  const std::chrono::milliseconds interval_;
  const Hooks hooks_;
  const std::optional<Clock::time_point> deadline_;
  platform::Mutex mu_;
  std::condition_variable cv_;
  bool done_ GUARDED_BY(mu_) = false;
  bool woken_ GUARDED_BY(mu_) = false;
  std::thread thread_;
};

}  // namespace node::service::task
