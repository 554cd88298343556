// A bounded first-in first-out queue drained by one thread of its own, one
// item at a time in queue order: the hand-over of the single writers (user
// event queues, operation log, hourly statistics).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <utility>

#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"

namespace transfer::misc {

// Items a watcher's hand-over queue holds while its writer is behind. The
// watchers run under a hub's mutex, so they hand over with PutFor(item, 0)
// to a queue this long, whose own thread then waits for room in the
// writer's; only a backlog this deep drops an item (counted and logged).
inline constexpr size_t kHandOverBacklog = 10000;

// Thread-safe. The handler runs on the queue's thread only.
template <class T>
class SerialQueue {
 public:
  using Handler = std::function<void(T&)>;

  // Starts the consumer. REQUIRES: capacity >= 1, handler not empty.
  SerialQueue(size_t capacity, Handler handler)
      : capacity_(capacity), handler_(std::move(handler)), thread_([this] { run(); }) {}
  // Handles what is still queued, then ends the consumer.
  ~SerialQueue() {
    {
      platform::MutexLock lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // Queues item, waiting while `capacity` items wait.
  void Put(T item) {
    platform::MutexLock lock(mu_);
    cv_.wait(lock.native(), [&]() REQUIRES(mu_) { return queue_.size() < capacity_ || closed_; });
    pushLocked(std::move(item));
  }
  // Queues item, waiting at most `wait` for room. False (item not queued)
  // when the queue is still full after that.
  [[nodiscard]] bool PutFor(T item, std::chrono::milliseconds wait) {
    platform::MutexLock lock(mu_);
    if (!cv_.wait_for(lock.native(), wait, [&]() REQUIRES(mu_) { return queue_.size() < capacity_ || closed_; }))
      return false;
    pushLocked(std::move(item));
    return true;
  }
  // Blocks until every item queued so far has been handled.
  void WaitIdle() {
    platform::MutexLock lock(mu_);
    cv_.wait(lock.native(), [&]() REQUIRES(mu_) { return pending_ == 0; });
  }
  // Items queued and not yet taken.
  size_t size() const {
    platform::MutexLock lock(mu_);
    return queue_.size();
  }

 private:
  void pushLocked(T item) REQUIRES(mu_) {
    queue_.push_back(std::move(item));
    ++pending_;
    cv_.notify_all();
  }
  void run() {
    platform::MutexLock lock(mu_);
    for (;;) {
      cv_.wait(lock.native(), [&]() REQUIRES(mu_) { return !queue_.empty() || closed_; });
      if (queue_.empty()) return;  // closed and drained
      T item = std::move(queue_.front());
      queue_.pop_front();
      cv_.notify_all();  // room for a waiting Put
      lock.unlock();
      handler_(item);
      lock.lock();
      --pending_;
      cv_.notify_all();
    }
  }

  const size_t capacity_;
  const Handler handler_;
  mutable platform::Mutex mu_;
  std::condition_variable cv_;  // room, items, idle: every change is broadcast
  std::deque<T> queue_ GUARDED_BY(mu_);
  size_t pending_ GUARDED_BY(mu_) = 0;  // queued plus the one being handled
  bool closed_ GUARDED_BY(mu_) = false;
  std::thread thread_;  // last: starts once the rest is built
};

}  // namespace transfer::misc
