// A hash map behind its own read-write lock: many readers or one
// writer at a time.
#pragma once

#include <optional>
#include <unordered_map>
#include <utility>

#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"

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
    platform::ReaderLock lock(lock_);
    auto it = bm_.find(key);
    if (it == bm_.end()) return std::nullopt;
    return it->second;
  }

  // Stores or replaces the value; always true.
  bool Set(K key, V value) {
    platform::WriterLock lock(lock_);
    bm_.insert_or_assign(std::move(key), std::move(value));
    return true;
  }

 private:
  mutable platform::SharedMutex lock_;
  std::unordered_map<K, V> bm_ GUARDED_BY(lock_);
};

}  // namespace mirel
