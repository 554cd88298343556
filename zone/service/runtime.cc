// The production clock and spawners; the count of background tasks.
#include "zone/service/runtime.h"

#include <ctime>
#include <memory>
#include <thread>
#include <utility>

namespace zone::service {

BackgroundTasks::Counted::Counted(std::shared_ptr<Count> c) : count(std::move(c)) {
  platform::MutexLock lk(count->mu);
  ++count->running;
}

BackgroundTasks::Counted::~Counted() {
  platform::MutexLock lk(count->mu);
  if (--count->running == 0) count->idle.notify_all();
}

Clock SystemClock() {
  return [] { return static_cast<int64_t>(std::time(nullptr)); };
}

Spawner ThreadSpawner() {
  return [](std::function<void()> task) { std::thread(std::move(task)).detach(); };
}

Spawner BackgroundTasks::ThreadSpawner() const {
  return [count = count_](std::function<void()> task) {
    // Counted from here; uncounted however the task ends, and when no
    // thread can be started.
    auto counted = std::make_shared<Counted>(count);
    std::thread([counted, task = std::move(task)]() mutable {
      task();
      task = nullptr;  // what it holds goes before it is uncounted
    }).detach();
  };
}

bool BackgroundTasks::WaitIdleUntil(std::chrono::steady_clock::time_point deadline) const {
  platform::MutexLock lk(count_->mu);
  return count_->idle.wait_until(lk.native(), deadline, [this]() REQUIRES(count_->mu) { return count_->running == 0; });
}

size_t BackgroundTasks::running() const {
  platform::MutexLock lk(count_->mu);
  return count_->running;
}

}  // namespace zone::service
