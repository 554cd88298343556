// Work queued by key and run on a fixed set of threads: the items of one
// key run one at a time in the order they were queued, items of different
// keys side by side. An item that fails is tried again a pause later, ahead
// of the key's later items, so a key's order holds across attempts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"

namespace transfer::core {

// Thread-safe. Items run on the queue's threads only, never two of one key
// at once. Memory grows with the keys that have work, not with the posts of
// one key when they are merged.
class KeyedQueue {
 public:
  using Clock = std::chrono::steady_clock;
  // Returns true when done, false to be tried again.
  using Work = std::function<bool()>;

  // Starts `threads` threads (at least 1), named `name` when given (at
  // most 15 characters are kept).
  explicit KeyedQueue(size_t threads, const std::string& name = "");
  // Stop().
  ~KeyedQueue();
  KeyedQueue(const KeyedQueue&) = delete;
  KeyedQueue& operator=(const KeyedQueue&) = delete;

  // Queues work under key, run at most `attempts` times (at least once),
  // `pause` apart while it returns false. With `merge`, work posted while
  // the key already has an item waiting is not queued again: the waiting
  // item (the same work) runs as soon as a thread is free, with its
  // attempts renewed. Ignored after Stop.
  void Post(const std::string& key, Work work, int attempts, std::chrono::milliseconds pause, bool merge);

  // Drops the items not yet started, waits for those running and ends the
  // threads. Idempotent.
  void Stop();

  // Blocks until no item is waiting or running (test helper).
  void WaitIdle();
  // Blocks until no item is waiting or running, or until `deadline`; true
  // when idle. Items keep running meanwhile, retries included.
  bool WaitIdleUntil(Clock::time_point deadline);

  // Keys with an item waiting or running.
  size_t keys() const;
  // True while key has an item waiting or running.
  bool Busy(const std::string& key) const;

 private:
  struct Item {
    Work work;
    int attempts_left = 1;
    std::chrono::milliseconds pause{0};
    Clock::time_point not_before;
    bool merge = false;
  };
  struct Key {
    std::deque<Item> items;  // waiting, oldest first
    bool running = false;
    bool ready = false;  // in ready_
  };

  void run();
  // Puts the key in ready_ or delayed_ by its head item.
  void scheduleLocked(const std::string& name, Key& k) REQUIRES(mu_);

  mutable platform::Mutex mu_;
  std::condition_variable cv_;       // work is ready, or stopping
  std::condition_variable idle_cv_;  // a key ran out of work
  std::unordered_map<std::string, Key> keys_ GUARDED_BY(mu_);
  std::deque<std::string> ready_ GUARDED_BY(mu_);
  std::multimap<Clock::time_point, std::string> delayed_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;
  std::vector<std::thread> threads_;
  std::once_flag joined_;
};

}  // namespace transfer::core
