// Work started on threads of its own that nobody waits for (zone stop
// requests, forced ends of a check), kept so the owner can join it before
// it goes away.
#pragma once

#include <functional>
#include <list>
#include <thread>

#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"

namespace transfer::core {

// Thread-safe. The destructor waits for every started task.
class BackgroundTasks {
 public:
  BackgroundTasks() = default;
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;
  ~BackgroundTasks() { WaitAll(); }

  // Runs fn on a new thread; threads that have ended are reaped here.
  void Start(std::function<void()> fn);
  // Waits for every task started so far (and those they start).
  void WaitAll();

 private:
  struct Slot {
    std::thread thread;
    bool done = false;
  };
  void reapLocked(std::list<Slot>* out) REQUIRES(mu_);

  platform::Mutex mu_;
  std::list<Slot> slots_ GUARDED_BY(mu_);
};

}  // namespace transfer::core
