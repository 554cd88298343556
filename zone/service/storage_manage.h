// The storage registry: which online node offers which storage, in Redis,
// one sorted set per storage type ("<prefix>:s3", "<prefix>:nas",
// "<prefix>:fs") whose members are "<storage name>@<node id>" scored by a
// use count. A node watcher: a node's storages are added at its login and
// removed when it is found offline. Every zone process on the same Redis
// database shares the registry; the zone keeps no copy in memory.
//
// Thread-safe; each operation uses one pooled connection for its run.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "osvik/utils/cache/redis.h"
#include "platform/base/result.h"
#include "zone/service/node_watcher.h"

namespace zone::service {

// The storage types in order of preference of the recommended storage.
inline constexpr std::array<std::string_view, 3> kStorageTypes = {"s3", "nas", "fs"};

// (storage name, node id) of a member: its two parts around the one "@";
// two empty texts for any other member.
std::pair<std::string, std::string> SplitLabel(std::string_view member);

struct RecommendedStorage {
  std::string type;
  std::string name;
  std::vector<std::string> node_ids;  // in set order
};

class StorageManage : public NodeWatcher {
 public:
  static constexpr char kDefaultPrefix[] = "zerin:zone:storages";

  // REQUIRES: pool not null.
  explicit StorageManage(std::shared_ptr<osvik::cache::RedisPool> pool, std::string prefix = kDefaultPrefix);

  // Nothing.
  void OnNodeKeepalive(const NodeRecord& node) override;
  // ZREM of every member of that node id from the three sets; failures are
  // ignored.
  void OnNodeOffline(const NodeRecord& node) override;
  // ZADD score 0 of a member for every storage of the record's report, in
  // one pipeline (an existing member goes back to 0); failures are ignored.
  void OnNodeOnline(const NodeRecord& node) override;

  // Every member of a type's set in set order (lowest score first, then
  // member bytes); a missing set is empty. The Redis error otherwise.
  [[nodiscard]] platform::Result<std::vector<std::string>> GetStorages(std::string_view type);
  // Node ids of the members of that type named `name`, in set order.
  [[nodiscard]] platform::Result<std::vector<std::string>> GetNodesByStorage(std::string_view type,
                                                                             std::string_view name);
  // The first type in kStorageTypes order whose set is readable and not
  // empty; its first member's name; every node offering that name.
  // ErrNoStorageLabel when every set is empty or unreadable.
  [[nodiscard]] platform::Result<RecommendedStorage> GetRecommendStorage();
  // Adds 1 to the score of every member of that type named `name`; no
  // member is no error.
  [[nodiscard]] platform::Status StorageUsed(std::string_view type, std::string_view name);

  // "<prefix>:<type>"
  std::string Key(std::string_view type) const { return prefix_ + ":" + std::string(type); }

 private:
  std::shared_ptr<osvik::cache::RedisPool> pool_;
  std::string prefix_;
};

}  // namespace zone::service
