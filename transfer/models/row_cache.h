// The optional row cache of the transfer tables: an LRU index of the keys
// this process used, over the shared Redis hash of cached rows.
#pragma once

#include <memory>

#include "osvik/utils/cache/redis.h"
#include "platform/db/row_cache.h"

namespace transfer::models {

inline constexpr int kRowCacheEntries = 100000;

// A row cache on `pool` (hash osvik::cache::RedisCache::kDefaultKey) whose
// index keeps at most `max_entries` keys, each dropped 3600 s after its last
// use; an evicted or expired key is deleted from Redis too. Redis failures
// are misses. Switch it on with CacheTables().
std::shared_ptr<platform::db::RowCache> InitRedisCache(std::shared_ptr<osvik::cache::RedisPool> pool,
                                                       int max_entries = kRowCacheEntries);

}  // namespace transfer::models
