// The node records of the zone in the Redis hash "zerin:nodes": one field
// per node id holding the record's JSON. Shared by every zone process on
// the same Redis database. Thread-safe; every call is one command.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "osvik/utils/cache/redis.h"
#include "osvik/utils/cache/redis_map.h"
#include "platform/base/result.h"
#include "zone/service/node_record.h"

namespace zone::service {

class NodeStore {
 public:
  static constexpr char kDefaultHash[] = "zerin:nodes";

  // REQUIRES: pool not null.
  explicit NodeStore(std::shared_ptr<osvik::cache::RedisPool> pool, std::string hash = kDefaultHash);

  // The stored JSON text of a node (HGET); nullopt when the field is
  // confirmed absent; the Redis error otherwise (which says nothing about
  // the field).
  [[nodiscard]] platform::Result<std::optional<std::string>> Get(const std::string& id);
  // HSET of the record under its row's id.
  [[nodiscard]] platform::Status Put(const NodeRecord& record);
  // HSETNX: stores the record only when the field is absent; true when it
  // was stored.
  [[nodiscard]] platform::Result<bool> Create(const NodeRecord& record);
  // HDEL.
  [[nodiscard]] platform::Status Del(const std::string& id);
  // Every (node id, JSON text) pair (HGETALL), in Redis order.
  [[nodiscard]] platform::Result<std::vector<std::pair<std::string, std::string>>> GetAll();

  const std::string& hash() const { return map_->name(); }

 private:
  std::shared_ptr<osvik::cache::RedisPool> pool_;
  std::shared_ptr<osvik::cache::RedisMap> map_;
};

}  // namespace zone::service
