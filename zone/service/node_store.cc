// Node records in one Redis hash.
#include "zone/service/node_store.h"

#include <nlohmann/json.hpp>

namespace zone::service {

// Reads and writes node records as fields of one Redis hash. Get, Put and Del go through the map
// wrapper, while Create and GetAll take the pool and send their command to the same hash directly.
// pool_ is copied before the map takes the pointer by move, because the members are declared in
// that order.
NodeStore::NodeStore(std::shared_ptr<osvik::cache::RedisPool> pool, std::string hash)
    : pool_(pool), map_(osvik::cache::RedisMap::New(std::move(pool), std::move(hash))) {}

platform::Result<std::optional<std::string>> NodeStore::Get(const std::string& id) {
  auto v = map_->Get(id);
  if (v.ok()) return std::optional<std::string>(std::move(*v));
  // Only a confirmed absence becomes an empty optional; otherwise a failed read would look like a
  // missing record.
  if (v.status().code() == platform::Code::kNotFound) return std::optional<std::string>();
  return v.status();
}

platform::Status NodeStore::Put(const NodeRecord& record) { return map_->Put(record.id(), NodeRecordJson(record)); }

platform::Result<bool> NodeStore::Create(const NodeRecord& record) {
  auto pool = pool_->Pool();
  if (!pool.ok()) return pool.status();
  auto reply = pool->Command({"HSETNX", hash(), record.id(), EncodeNodeRecord(record)});
  if (!reply.ok()) return reply.status();
  auto n = reply->AsInteger();
  if (!n) return platform::Status(platform::Code::kInvalid, "redis HSETNX: unexpected reply " + reply->DebugString());
  // HSETNX answers 0 when the field existed, so false means the stored record was kept.
  return *n == 1;
}

platform::Status NodeStore::Del(const std::string& id) { return map_->Del(id); }

platform::Result<std::vector<std::pair<std::string, std::string>>> NodeStore::GetAll() {
  auto pool = pool_->Pool();
  if (!pool.ok()) return pool.status();
  return pool->HGetAll(hash());
}

}  // namespace zone::service
