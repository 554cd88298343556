// LRUCache: list + hash index under one mutex, and the collection thread.
#include "osvik/utils/cache/lru.h"

#include <nlohmann/json.hpp>

#include "osvik/utils/log/log.h"

namespace osvik::cache {

namespace {
// Keeps a recency list and a hash index of iterators into it in step with the values held by the
// store. Public operations take mu_ and keep it across their store calls, so threads sharing the
// cache see index and store change together. Single removals go through delNode, which needs mu_
// already held. When the interval is positive, a background thread sleeps on gc_mu_ and runs a
// bounded collection pass after each time-out until the destructor stops it.
constexpr int kMaxGcPerPass = 21;
}  // namespace

std::unique_ptr<LRUCache> LRUCache::New2(std::shared_ptr<CacheStore> store, int max_element_size,
                                         std::chrono::milliseconds expired, std::chrono::milliseconds gc_interval,
                                         NowFn now) {
  if (!store) return nullptr;
  if (!now) now = [] { return std::chrono::steady_clock::now(); };
  return std::unique_ptr<LRUCache>(
      new LRUCache(std::move(store), max_element_size, expired, gc_interval, std::move(now)));
}

std::unique_ptr<LRUCache> LRUCache::New(std::shared_ptr<CacheStore> store, int max_element_size) {
  return New2(std::move(store), max_element_size, std::chrono::hours(1), std::chrono::minutes(10));
}

LRUCache::LRUCache(std::shared_ptr<CacheStore> store, int max_element_size, std::chrono::milliseconds expired,
                   std::chrono::milliseconds gc_interval, NowFn now)
    : store_(std::move(store)),
      expired_(expired),
      gc_interval_(gc_interval),
      now_(std::move(now)),
      max_element_size_(max_element_size) {
  if (gc_interval_.count() > 0) gc_thread_ = std::thread([this] { runGC(); });
}

LRUCache::~LRUCache() {
  {
    platform::MutexLock lock(gc_mu_);
    // Set under gc_mu_ so the change cannot fall between the thread's test of stop_ and its sleep,
    // which would lose the wake-up.
    stop_ = true;
  }
  gc_cv_.notify_all();
  if (gc_thread_.joinable()) gc_thread_.join();
}

void LRUCache::runGC() {
  platform::MutexLock lock(gc_mu_);
  // The wait yields stop_: false after a time-out runs a pass, true ends the loop. A stop set
  // before the wait begins is seen at once.
  while (!gc_cv_.wait_for(lock.native(), gc_interval_, [&]() REQUIRES(gc_mu_) { return stop_; })) {
    // The pass runs without gc_mu_, so the destructor can set stop_ meanwhile; its join still
    // waits for the pass to finish.
    lock.unlock();
    GC();
    lock.lock();
  }
}

platform::Status LRUCache::delNode(const std::string& key) {
  auto it = index_.find(key);
  if (it != index_.end()) {
    list_.erase(it->second);
    index_.erase(it);
  }
  // Sent even for a key that was not indexed, since another process may have stored it.
  return store_->Del(key);
}

std::optional<std::string> LRUCache::Get(const std::string& key) {
  platform::MutexLock lock(mu_);
  auto v = store_->Get(key);
  if (!v.ok()) {
    if (v.status().code() == platform::Code::kNotFound) {
      (void)delNode(key);
    } else {
      OSVIK_WARNINGF("lru cache: get %s: %s\n", key, v.status().message());
    }
    return std::nullopt;
  }
  TimePoint now = now_();
  auto it = index_.find(key);
  if (it == index_.end()) {
    list_.push_back(Node{key, now});
    index_.emplace(key, std::prev(list_.end()));
    return std::move(v).value();
  }
  if (stale(*it->second, now)) {
    (void)delNode(key);
    return std::nullopt;
  }
  it->second->last_visit = now;
  // splice relinks the node without copying it, so the iterator held in index_ stays valid.
  list_.splice(list_.end(), list_, it->second);
  return std::move(v).value();
}

platform::Status LRUCache::Put(const std::string& key, const nlohmann::json& value) {
  platform::MutexLock lock(mu_);
  TimePoint now = now_();
  auto it = index_.find(key);
  if (it != index_.end()) {
    it->second->last_visit = now;
  } else {
    list_.push_back(Node{key, now});
    index_.emplace(key, std::prev(list_.end()));
  }
  platform::Status st = store_->Put(key, value);
  // The test for a positive limit comes first: with a limit of 0 the size comparison alone would
  // evict on every Put.
  if (max_element_size_ > 0 && list_.size() > static_cast<size_t>(max_element_size_)) {
    // Copied because delNode destroys the node that owns this string before it passes the key to
    // the store.
    std::string oldest = list_.front().key;
    (void)delNode(oldest);
  }
  return st;
}

platform::Status LRUCache::Del(const std::string& key) {
  platform::MutexLock lock(mu_);
  return delNode(key);
}

void LRUCache::Clear() {
  platform::MutexLock lock(mu_);
  // Calls the store directly, as delNode would erase from index_ while this loop walks it.
  for (const auto& [key, it] : index_) (void)store_->Del(key);
  index_.clear();
  list_.clear();
}

void LRUCache::AdjustMaxSize(int n) {
  platform::MutexLock lock(mu_);
  max_element_size_ = n;
  if (n <= 0) return;
  while (list_.size() > static_cast<size_t>(n)) {
    std::string oldest = list_.front().key;
    (void)delNode(oldest);
  }
}

void LRUCache::GC() {
  platform::MutexLock lock(mu_);
  TimePoint now = now_();
  // mu_ is held for the whole pass, so the cap bounds how long callers wait: 50 stale entries at
  // the front take three passes, of 21, 21 and 8.
  for (int examined = 0; examined < kMaxGcPerPass && !list_.empty() && stale(list_.front(), now); ++examined) {
    std::string oldest = list_.front().key;
    (void)delNode(oldest);
  }
}

size_t LRUCache::size() const {
  platform::MutexLock lock(mu_);
  return index_.size();
}

}  // namespace osvik::cache
