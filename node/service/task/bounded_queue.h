// A first-in first-out queue of fixed capacity between threads: producers
// wait while it is full, the consumer waits while it is empty, and Close
// lets the consumer drain what is left and then stop.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <optional>
#include <utility>

#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"

namespace node::service::task {

// Thread-safe.
template <class T>
class BoundedQueue {
 public:
  // REQUIRES: capacity > 0.
  explicit BoundedQueue(size_t capacity) : capacity_(capacity) {}

  // Waits while the queue is full. False (the item dropped) once closed.
  bool Push(T item) {
    platform::MutexLock lk(mu_);
    not_full_.wait(lk.native(), [&]() REQUIRES(mu_) { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back(std::move(item));
    not_empty_.notify_one();
    return true;
  }

  // The oldest item; waits while the queue is empty and open. None once it
  // is closed and empty.
  std::optional<T> Pop() {
    platform::MutexLock lk(mu_);
    not_empty_.wait(lk.native(), [&]() REQUIRES(mu_) { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    not_full_.notify_one();
    return item;
  }

  // Later pushes fail; items already queued are still popped.
  void Close() {
    platform::MutexLock lk(mu_);
    closed_ = true;
    not_empty_.notify_all();
    not_full_.notify_all();
  }

 private:
  const size_t capacity_;
  platform::Mutex mu_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<T> items_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace node::service::task
