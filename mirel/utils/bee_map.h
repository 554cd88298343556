// A hash map guarded by its own read-write lock: many readers or one
// writer at a time.
#pragma once

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

namespace mirel {

// Keys compare by value (std::hash and ==). Thread-safe.
template <class K, class V>
class BeeMap {
 public:
  BeeMap() = default;
  BeeMap(const BeeMap&) = delete;
  BeeMap& operator=(const BeeMap&) = delete;

  // A copy of the stored value, or nullopt when the key is absent.
  std::optional<V> Get(const K& key) const {
    std::shared_lock<std::shared_mutex> lock(lock_);
    auto it = bm_.find(key);
    if (it == bm_.end()) return std::nullopt;
    return it->second;
  }

  // Stores or replaces the value; always true.
  bool Set(K key, V value) {
    std::unique_lock<std::shared_mutex> lock(lock_);
    bm_.insert_or_assign(std::move(key), std::move(value));
    return true;
  }

 private:
  mutable std::shared_mutex lock_;
  std::unordered_map<K, V> bm_;  // guarded by lock_
};

}  // namespace mirel
