// An in-process row cache for the node's tables: at most a number of rows,
// least recently used first out, each dropped a fixed time after it was
// stored.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>

#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"
#include "platform/db/row_cache.h"

namespace node::models {

inline constexpr size_t kRowCacheMaxRows = 1000000;
inline constexpr std::chrono::seconds kRowCacheLifetime{3600};

class MemRowCache final : public platform::db::RowCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit MemRowCache(size_t max_rows = kRowCacheMaxRows, std::chrono::seconds lifetime = kRowCacheLifetime,
                       Clock clock = {});

  std::optional<std::string> Get(std::string_view key) override;
  void Put(std::string_view key, std::string_view bytes) override;
  void Del(std::string_view key) override;
  void DelTable(std::string_view table) override;

  size_t size() const;

 private:
  struct Entry {
    std::string key;
    std::string bytes;
    std::chrono::steady_clock::time_point stored;
  };
  using List = std::list<Entry>;

  void erase(List::iterator it) REQUIRES(mu_);

  const size_t max_rows_;
  const std::chrono::seconds lifetime_;
  const Clock clock_;
  mutable platform::Mutex mu_;
  List lru_ GUARDED_BY(mu_);  // front = most recently used
  std::unordered_map<std::string, List::iterator> index_ GUARDED_BY(mu_);
};

}  // namespace node::models
