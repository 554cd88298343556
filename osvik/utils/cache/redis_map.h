// A map kept in one Redis hash: each entry is one field (the key) holding
// the codec's bytes. Shared by every process that uses the same hash name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "osvik/utils/cache/codec.h"
#include "osvik/utils/cache/redis.h"
#include "osvik/utils/cache/redis_hash.h"
#include "osvik/utils/cache/store.h"
#include "platform/base/result.h"

namespace osvik::cache {

// Thread-safe: no state of its own; every call is one command on a pooled
// connection. Failures: kNotFound "not found" from Get for an absent key;
// otherwise the pool's dial error or the command's error, unchanged.
class RedisMap final : public CacheStore {
 public:
  // Null when pool is null. A null codec means JsonCodec.
  static std::shared_ptr<RedisMap> New(std::shared_ptr<RedisPool> pool, std::string name,
                                       std::shared_ptr<const Codec> codec = nullptr);

  // HGET name key, decoded.
  [[nodiscard]] platform::Result<std::string> Get(const std::string& key) override;
  // HSET name key <encoded>; an encoding error returns before Redis is used.
  [[nodiscard]] platform::Status Put(const std::string& key, const nlohmann::json& value) override;
  // HDEL name key.
  [[nodiscard]] platform::Status Del(const std::string& key) override;
  // HEXISTS name key; false on any error.
  bool IsExist(const std::string& key);
  // HINCRBY name key n / -n. The field must hold an integer (or be absent).
  [[nodiscard]] platform::Status Incr(const std::string& key, uint64_t n);
  [[nodiscard]] platform::Status Decr(const std::string& key, uint64_t n);
  // DEL name: the whole hash goes.
  [[nodiscard]] platform::Status ClearAll();

  const std::string& name() const { return hash_.name(); }

 private:
  RedisMap(std::shared_ptr<RedisPool> pool, std::string name, std::shared_ptr<const Codec> codec)
      : hash_(std::move(pool), std::move(name)), codec_(std::move(codec)) {}

  RedisHash hash_;
  std::shared_ptr<const Codec> codec_;
};

}  // namespace osvik::cache
