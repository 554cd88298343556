// The row cache: osvik's LRU index over a store that keeps the record
// layer's bytes in the Redis hash of cached rows.
#include "transfer/models/row_cache.h"

#include <nlohmann/json.hpp>

#include "osvik/utils/cache/lru.h"
#include "osvik/utils/cache/redis_cache.h"
#include "osvik/utils/cache/store.h"

namespace transfer::models {
namespace {

// The LRU index's store: values are the record layer's bytes, carried as
// JSON strings and stored as they are.
class RowBytesStore final : public osvik::cache::CacheStore {
 public:
  explicit RowBytesStore(std::shared_ptr<osvik::cache::RedisCache> cache) : cache_(std::move(cache)) {}
  platform::Status Del(const std::string& key) override { return cache_->Del(key); }
  platform::Result<std::string> Get(const std::string& key) override { return cache_->Get(key); }
  platform::Status Put(const std::string& key, const nlohmann::json& value) override {
    if (!value.is_string()) return {platform::Code::kInvalid, "row cache: value is not bytes"};
    return cache_->Put(key, value.get_ref<const std::string&>());
  }

 private:
  std::shared_ptr<osvik::cache::RedisCache> cache_;
};

class LruRowCache final : public platform::db::RowCache {
 public:
  LruRowCache(std::shared_ptr<osvik::cache::RedisCache> cache, int max_entries)
      : cache_(cache),
        index_(osvik::cache::LRUCache::New2(std::make_shared<RowBytesStore>(cache), max_entries, std::chrono::hours(1),
                                            std::chrono::minutes(10))) {}

  std::optional<std::string> Get(std::string_view key) override { return index_->Get(std::string(key)); }
  void Put(std::string_view key, std::string_view bytes) override {
    (void)index_->Put(std::string(key), nlohmann::json(std::string(bytes)));
  }
  void Del(std::string_view key) override { (void)index_->Del(std::string(key)); }
  // Keys of the table left in the index find nothing in Redis and drop out
  // at their next read.
  void DelTable(std::string_view table) override { (void)cache_->DelTable(table); }

 private:
  std::shared_ptr<osvik::cache::RedisCache> cache_;
  std::unique_ptr<osvik::cache::LRUCache> index_;
};

}  // namespace

std::shared_ptr<platform::db::RowCache> InitRedisCache(std::shared_ptr<osvik::cache::RedisPool> pool, int max_entries) {
  return std::make_shared<LruRowCache>(osvik::cache::RedisCache::New(std::move(pool)), max_entries);
}

}  // namespace transfer::models
