// A worker pool of the transfer core's writers that also knows how many of
// its items are still queued or running, so start-up checks and tests can
// wait for it to go idle.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "osvik/utils/pool/worker.h"
#include "platform/base/mutex.h"
#include "platform/base/result.h"
#include "platform/base/thread_annotations.h"

namespace transfer::misc {

// Thread-safe. T is copyable (a retried hand-over copies it).
template <class T>
class TrackedPool {
 public:
  using Handler = std::function<platform::Status(T item)>;

  // n handlers at once behind a queue of 2n items. REQUIRES: n >= 1.
  TrackedPool(int n, Handler handler) : handler_(std::move(handler)) {
    pool_ = osvik::pool::WorkerPool<T>::New(n, [this](T item) {
      platform::Status s = handler_(std::move(item));
      done();
      return s;
    });
  }
  // Runs what is queued and waits for every handler.
  ~TrackedPool() { pool_.reset(); }
  TrackedPool(const TrackedPool&) = delete;
  TrackedPool& operator=(const TrackedPool&) = delete;

  // Queues item without waiting; the pool's ErrBusy ("Pool: busy") when full.
  [[nodiscard]] platform::Status PutNoWait(T item) {
    begin();
    platform::Status s = pool_->PutNoWait(std::move(item));
    if (!s.ok()) done();
    return s;
  }
  // PutNoWait tried again every `step` while the pool is full, for at most
  // `wait`; the last ErrBusy when it stays full.
  [[nodiscard]] platform::Status PutWithin(const T& item, std::chrono::milliseconds wait,
                                           std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      platform::Status s = PutNoWait(item);
      if (s.ok() || !osvik::pool::IsBusy(s) || std::chrono::steady_clock::now() >= deadline) return s;
      std::this_thread::sleep_for(step);
    }
  }
  // Blocks until every item queued so far has been handled.
  void WaitIdle() {
    platform::MutexLock lock(mu_);
    cv_.wait(lock.native(), [&]() REQUIRES(mu_) { return pending_ == 0; });
  }

 private:
  void begin() {
    platform::MutexLock lock(mu_);
    ++pending_;
  }
  void done() {
    platform::MutexLock lock(mu_);
    --pending_;
    cv_.notify_all();
  }

  const Handler handler_;
  platform::Mutex mu_;
  std::condition_variable cv_;
  size_t pending_ GUARDED_BY(mu_) = 0;
  std::unique_ptr<osvik::pool::WorkerPool<T>> pool_;  // last: its handlers end before the rest goes
};

}  // namespace transfer::misc
