// An LRU index with idle expiry over a CacheStore: the store holds the
// values (shared by every process using it), the index holds only the keys
// this process used, oldest first. Eviction, expiry, Del and Clear delete
// the value from the store too.
//
// A store failure other than "not found" (Redis restarting, a dropped
// connection) is a miss for the caller but deletes nothing: the value is
// still there when the store comes back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include <nlohmann/json_fwd.hpp>

#include "osvik/utils/cache/store.h"
#include "platform/base/mutex.h"
#include "platform/base/result.h"
#include "platform/base/thread_annotations.h"

namespace osvik::cache {

class LRUCache {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // The time source for idle ages; tests step their own.
  using NowFn = std::function<TimePoint()>;

  // A cache of at most max_element_size keys (<= 0: no limit) whose keys go
  // stale after `expired` without use; a collection pass runs every
  // gc_interval (<= 0: never) on a thread of the cache. Null when store is
  // null. An empty `now` means the steady clock.
  static std::unique_ptr<LRUCache> New2(std::shared_ptr<CacheStore> store, int max_element_size,
                                        std::chrono::milliseconds expired, std::chrono::milliseconds gc_interval,
                                        NowFn now = {});
  // New2 with an expiry of 1 hour and a collection every 10 minutes.
  static std::unique_ptr<LRUCache> New(std::shared_ptr<CacheStore> store, int max_element_size);

  // Stops the collection thread. Values stay in the store.
  ~LRUCache();
  LRUCache(const LRUCache&) = delete;
  LRUCache& operator=(const LRUCache&) = delete;

  // The store's value for key (one store read), or nullopt:
  //  - absent in the store: the key leaves the index and the store gets a
  //    Del for it;
  //  - idle longer than `expired`: the key is deleted from index and store;
  //  - any other store failure: a miss; index and store stay as they were.
  // A hit refreshes the key (back of the list, stamped now); a key first
  // seen here is indexed without applying the size limit.
  std::optional<std::string> Get(const std::string& key);
  // Stamps the key now (a known key keeps its place in the list, a new one
  // goes to the back), writes the value to the store and returns the
  // store's error. Then, when over the size limit, evicts exactly one
  // entry: the oldest.
  [[nodiscard]] platform::Status Put(const std::string& key, const nlohmann::json& value);
  // Removes key from index and store; returns the store's error.
  [[nodiscard]] platform::Status Del(const std::string& key);
  // Deletes every indexed key from the store (errors ignored) and empties
  // the index.
  void Clear();
  // Sets the size limit; a positive n evicts the oldest until it fits. n <= 0
  // lifts the limit.
  void AdjustMaxSize(int n);
  // One collection pass: from the oldest, removes stale entries until a
  // fresh one or 21 examined.
  void GC();

  // Keys in the index.
  size_t size() const;

 private:
  struct Node {
    std::string key;
    TimePoint last_visit;
  };
  LRUCache(std::shared_ptr<CacheStore> store, int max_element_size, std::chrono::milliseconds expired,
           std::chrono::milliseconds gc_interval, NowFn now);
  platform::Status delNode(const std::string& key) REQUIRES(mu_);
  bool stale(const Node& n, TimePoint now) const { return now - n.last_visit > expired_; }
  void runGC();

  const std::shared_ptr<CacheStore> store_;
  const std::chrono::milliseconds expired_;
  const std::chrono::milliseconds gc_interval_;
  const NowFn now_;

  mutable platform::Mutex mu_;  // guards the fields below and every store call
  int max_element_size_ GUARDED_BY(mu_);
  std::list<Node> list_ GUARDED_BY(mu_);  // front = oldest
  std::unordered_map<std::string, std::list<Node>::iterator> index_ GUARDED_BY(mu_);

  platform::Mutex gc_mu_;
  std::condition_variable gc_cv_;
  bool stop_ GUARDED_BY(gc_mu_) = false;
  std::thread gc_thread_;
};

}  // namespace osvik::cache
