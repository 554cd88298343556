// A local mutex per lock key: threads of one process that want the same
// Redis lock queue here first, in the order they arrive, so they never fall
// into the Redis lock's retry sleep against each other. Only one thread of
// the process asks Redis at a time; other processes still meet it there.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"

namespace transfer::core {

class KeyMutexes {
 public:
  // Held while alive; releases on destruction. Empty when the wait ended
  // without the key (see Acquire).
  class Held {
   public:
    Held() = default;
    Held(Held&& other) noexcept : owner_(other.owner_), key_(std::move(other.key_)) { other.owner_ = nullptr; }
    Held& operator=(Held&&) = delete;
    ~Held() {
      if (owner_) owner_->release(key_);
    }
    explicit operator bool() const { return owner_ != nullptr; }

   private:
    friend class KeyMutexes;
    Held(KeyMutexes* owner, std::string key) : owner_(owner), key_(std::move(key)) {}
    KeyMutexes* owner_ = nullptr;
    std::string key_;
  };

  // Waits at most `wait` for key; an empty Held when it is still taken then.
  // Waiters are served first come, first served. Thread-safe; not re-entrant
  // (a thread holding key that asks again waits out `wait`).
  Held Acquire(const std::string& key, std::chrono::milliseconds wait);

  // The one instance of the process, used by WithLock.
  static KeyMutexes& Process();

 private:
  struct Entry {
    uint64_t next_ticket = 0;      // handed to the next waiter
    uint64_t serving = 0;          // the ticket that holds the key
    int users = 0;                 // holder and waiters; the entry goes at 0
    std::set<uint64_t> abandoned;  // tickets whose waiters gave up
    std::condition_variable cv;
  };
  void release(const std::string& key);

  platform::Mutex mu_;
  std::unordered_map<std::string, std::unique_ptr<Entry>> entries_ GUARDED_BY(mu_);
};

}  // namespace transfer::core
