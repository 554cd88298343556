// A bounded worker pool: items are taken in queue order by at most n
// handlers running at once. Hand-over either waits for room (Put) or drops
// the item with ErrBusy (PutNoWait).
//
// Room: while n items run, 2n + 1 more may wait (a queue of 2n plus the one
// a dispatcher holds for the next free slot), so with n = 2 and blocked
// handlers the pool takes 7 items. A handler's error result is ignored; a
// handler that throws is caught and logged, its slot is freed and the pool
// goes on.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/mutex.h"
#include "platform/base/result.h"
#include "platform/base/thread_annotations.h"

namespace osvik::pool {

// The Status PutNoWait returns when the queue is full: code kBusy, message
// "Pool: busy".
platform::Status ErrBusy();
bool IsBusy(const platform::Status& s);

namespace internal {

struct Job {
  virtual ~Job() = default;
  virtual platform::Status Run() = 0;
};

// The type-independent machinery: the waiting items and up to n handler
// threads (started on demand, kept for reuse) that take them in order.
// Waiting items may number 2n + 1: the 2n of the queue and the one a
// dispatcher would hold while every slot is busy.
class Core {
 public:
  explicit Core(int n);
  ~Core();  // closes the queue, runs what is queued, waits for every handler
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  platform::Status Put(std::unique_ptr<Job> job);
  platform::Status PutNoWait(std::unique_ptr<Job> job);

 private:
  void pushLocked(std::unique_ptr<Job> job) REQUIRES(mu_);  // room checked by the caller
  void work();
  void runOne(Job& job);

  const size_t n_;
  const size_t capacity_;  // 2n + 1
  platform::Mutex mu_;
  std::condition_variable not_full_;  // Put waits for room
  std::condition_variable work_;      // idle handlers wait for an item (or close)
  std::deque<std::unique_ptr<Job>> queue_ GUARDED_BY(mu_);
  size_t idle_ GUARDED_BY(mu_) = 0;  // not running a job
  bool closed_ GUARDED_BY(mu_) = false;
  std::vector<std::thread> workers_ GUARDED_BY(mu_);  // at most n
};

}  // namespace internal

// Items of type T (movable) handed to one handler. Thread-safe.
template <class T>
class WorkerPool {
 public:
  using Handler = std::function<platform::Status(T item)>;

  // A running pool of n handlers and a queue of 2n items; null when n < 1
  // or the handler is empty. The dispatcher starts at once.
  static std::unique_ptr<WorkerPool> New(int n, Handler handler) {
    if (n < 1 || !handler) return nullptr;
    return std::unique_ptr<WorkerPool>(new WorkerPool(n, std::move(handler)));
  }

  // Queues an item, waiting while the queue is full. kInternal "Pool:
  // closed" only while the pool is being destroyed.
  [[nodiscard]] platform::Status Put(T item) { return core_.Put(job(std::move(item))); }
  // Queues an item without waiting; ErrBusy (item dropped) when full.
  [[nodiscard]] platform::Status PutNoWait(T item) { return core_.PutNoWait(job(std::move(item))); }

  // Destruction runs every item already queued and waits for all handlers.
  ~WorkerPool() = default;

 private:
  struct TypedJob : internal::Job {
    TypedJob(const Handler* h, T i) : handler(h), item(std::move(i)) {}
    platform::Status Run() override { return (*handler)(std::move(item)); }
    const Handler* handler;
    T item;
  };

  WorkerPool(int n, Handler handler) : handler_(std::move(handler)), core_(n) {}
  std::unique_ptr<internal::Job> job(T item) { return std::make_unique<TypedJob>(&handler_, std::move(item)); }

  const Handler handler_;  // declared before core_: handlers finish before it dies
  internal::Core core_;
};

}  // namespace osvik::pool
