// A bounded in-process map from a row's natural key (user, file or package,
// operation) to its id, so that the read which only names a Redis lock can
// be skipped. The ids of file jobs and package jobs never change while their
// rows live; callers re-read the row under the lock and Forget a key whose
// row is gone.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"

namespace transfer::core {

// Thread-safe. When full, it starts over empty (a miss costs one read).
class IdCache {
 public:
  explicit IdCache(size_t capacity = 200000) : capacity_(capacity) {}

  static std::string Key(const std::string& user_id, const std::string& of_id, int operation) {
    return user_id + "/" + of_id + "/" + std::to_string(operation);
  }
  std::optional<std::string> Find(const std::string& key) {
    platform::MutexLock lock(mu_);
    auto it = ids_.find(key);
    if (it == ids_.end()) return std::nullopt;
    return it->second;
  }
  void Put(const std::string& key, const std::string& id) {
    platform::MutexLock lock(mu_);
    if (ids_.size() >= capacity_) ids_.clear();
    ids_[key] = id;
  }
  void Forget(const std::string& key) {
    platform::MutexLock lock(mu_);
    ids_.erase(key);
  }

 private:
  const size_t capacity_;
  platform::Mutex mu_;
  std::unordered_map<std::string, std::string> ids_ GUARDED_BY(mu_);
};

}  // namespace transfer::core
