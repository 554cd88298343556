// The value store of the database layer's row cache: every cached row is
// one field of a single Redis hash (field = the cache key, value = the bytes
// the record layer encoded). AsRowCache() plugs it into platform::db.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "osvik/utils/cache/redis.h"
#include "osvik/utils/cache/redis_hash.h"
#include "platform/base/result.h"
#include "platform/db/row_cache.h"

namespace osvik::cache {

class RedisCache : public std::enable_shared_from_this<RedisCache> {
 public:
  // The hash every service uses unless told otherwise.
  static constexpr std::string_view kDefaultKey = "zerin:orm_cache";

  // A store on pool in hash `key` (empty: kDefaultKey). Sends PING once;
  // a failure only writes "[Redis]InitErr: " and the error on standard
  // error, and the store is returned in every case. REQUIRES: pool not null.
  static std::shared_ptr<RedisCache> New(std::shared_ptr<RedisPool> pool, std::string key = "");

  // HGET; kNotFound for an absent field; the command's error otherwise.
  [[nodiscard]] platform::Result<std::string> Get(const std::string& key);
  // HSET / HDEL; the command's error.
  [[nodiscard]] platform::Status Put(const std::string& key, std::string_view bytes);
  [[nodiscard]] platform::Status Del(const std::string& key);
  // HEXISTS; false on any error.
  bool IsExist(const std::string& key);
  // HINCRBY by n / -n.
  [[nodiscard]] platform::Status Incr(const std::string& key, uint64_t n);
  [[nodiscard]] platform::Status Decr(const std::string& key, uint64_t n);
  // DEL of the whole hash: every cached row of every table.
  [[nodiscard]] platform::Status ClearAll();
  // Deletes every field "<table>-..." (HSCAN + HDEL).
  [[nodiscard]] platform::Status DelTable(std::string_view table);

  // This store as the database layer's RowCache: failures are misses (Get)
  // or ignored (Put, Del, DelTable) and, with debug set, traced.
  std::shared_ptr<platform::db::RowCache> AsRowCache();

  // Writes one trace line per operation on standard error when set
  // ("[Redis]Get: ", "[Redis]PutErr: " ...). Off by default.
  void set_debug(bool on) { debug_ = on; }
  const std::string& key() const { return hash_.name(); }

 private:
  RedisCache(std::shared_ptr<RedisPool> pool, std::string key) : hash_(std::move(pool), std::move(key)) {}
  void trace(std::string_view label, const platform::Status& st, std::string_view key) const;

  RedisHash hash_;
  bool debug_ = false;
};

}  // namespace osvik::cache
