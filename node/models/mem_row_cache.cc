// The least-recently-used row cache with a fixed lifetime per row.
#include "node/models/mem_row_cache.h"

namespace node::models {

// Keeps rows in a list ordered by use, with a hash index from key to list position; both change
// together under one mutex. Put adds at the front and evicts from the back, while Get moves a hit
// to the front. A limit of 0 rows becomes 1.
MemRowCache::MemRowCache(size_t max_rows, std::chrono::seconds lifetime, Clock clock)
    : max_rows_(max_rows == 0 ? 1 : max_rows),
      lifetime_(lifetime),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

void MemRowCache::erase(List::iterator it) {
  // The index goes first: its key is read from the entry that the next line destroys.
  index_.erase(it->key);
  lru_.erase(it);
}

std::optional<std::string> MemRowCache::Get(std::string_view key) {
  platform::MutexLock lk(mu_);
  auto f = index_.find(std::string(key));
  if (f == index_.end()) return std::nullopt;
  // Age counts from Put and a hit does not renew it; at exactly the lifetime the row is a miss.
  if (clock_() - f->second->stored >= lifetime_) {
    erase(f->second);
    return std::nullopt;
  }
  lru_.splice(lru_.begin(), lru_, f->second);
  return f->second->bytes;
}

void MemRowCache::Put(std::string_view key, std::string_view bytes) {
  platform::MutexLock lk(mu_);
  std::string k(key);
  if (auto f = index_.find(k); f != index_.end()) erase(f->second);
  lru_.push_front(Entry{k, std::string(bytes), clock_()});
  index_.emplace(std::move(k), lru_.begin());
  while (lru_.size() > max_rows_) erase(std::prev(lru_.end()));
}

void MemRowCache::Del(std::string_view key) {
  platform::MutexLock lk(mu_);
  if (auto f = index_.find(std::string(key)); f != index_.end()) erase(f->second);
}

void MemRowCache::DelTable(std::string_view table) {
  platform::MutexLock lk(mu_);
  const std::string prefix = std::string(table) + "-";
  for (auto it = lru_.begin(); it != lru_.end();) {
    // Taken before the erase, which invalidates it.
    auto next = std::next(it);
    if (it->key.compare(0, prefix.size(), prefix) == 0) erase(it);
    it = next;
  }
}

size_t MemRowCache::size() const {
  platform::MutexLock lk(mu_);
  return lru_.size();
}

}  // namespace node::models
