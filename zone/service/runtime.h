// What the zone's services take from their surroundings so that tests can
// drive them: the present time and the way background work is started,
// and the count of that work that a stop waits for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"

namespace zone::service {

// Unix seconds now.
using Clock = std::function<int64_t()>;
// The system clock.
Clock SystemClock();

// Runs a task in the background; the caller does not wait for it.
using Spawner = std::function<void(std::function<void()>)>;
// Each task on a new detached thread.
Spawner ThreadSpawner();

// The background tasks of the process, counted from their start to their
// end, so that a stop can wait for the work the zone has taken (task states
// on their way to the deployments, stop and deletion calls to nodes).
// Thread-safe; its spawner may outlive it.
class BackgroundTasks {
 public:
  // Each task on a new detached thread, counted while it runs.
  Spawner ThreadSpawner() const;
  // Blocks until no counted task runs, or until `deadline`; true when none
  // runs.
  bool WaitIdleUntil(std::chrono::steady_clock::time_point deadline) const;
  size_t running() const;

 private:
  struct Count {
    mutable platform::Mutex mu;
    std::condition_variable idle;
    size_t running GUARDED_BY(mu) = 0;
  };
  // One task's place in the count, held while it runs.
  struct Counted {
    explicit Counted(std::shared_ptr<Count> c);
    ~Counted();
    std::shared_ptr<Count> count;
  };
  std::shared_ptr<Count> count_ = std::make_shared<Count>();
};

}  // namespace zone::service
