// Threads whose ends are awaited together: each task's worker, each bucket
// copy of a task. Finished threads are joined as new ones start.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <thread>

#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"

namespace node::service::task {

// Thread-safe. The destructor joins every thread.
class ThreadGroup {
 public:
  ThreadGroup() = default;
  ~ThreadGroup() { JoinAll(); }
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Runs fn on a new thread. REQUIRES: not called from a thread of this
  // group while another thread runs JoinAll.
  void Spawn(std::function<void()> fn);
  // Waits until every thread started so far has ended.
  void JoinAll();
  // Waits until every thread started so far has ended, or until
  // `deadline`; true when all have. Joins none.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);
  // Threads started and not yet ended.
  size_t Running() const;

 private:
  struct Entry {
    std::thread thread;
    bool done = false;
  };
  void reapLocked(std::list<Entry>* out) REQUIRES(mu_);

  mutable platform::Mutex mu_;
  std::condition_variable cv_;
  std::list<Entry> threads_ GUARDED_BY(mu_);
};

}  // namespace node::service::task
