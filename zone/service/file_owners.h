// Which deployment owns each stored file, in the Redis hash
// "zerin:zone:file_owners": field = the file's storage URL (as the node
// answered it to the upload), value = the code name of the deployment that
// asked for the upload. Written at the first upload dispatch of a file,
// read before a deletion, removed when the deletion succeeded. Shared by
// every zone process on the same Redis database. Thread-safe.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "osvik/utils/cache/redis.h"
#include "platform/base/result.h"

namespace zone::service {

class FileOwners {
 public:
  static constexpr char kDefaultHash[] = "zerin:zone:file_owners";

  // REQUIRES: pool not null.
  explicit FileOwners(std::shared_ptr<osvik::cache::RedisPool> pool, std::string hash = kDefaultHash)
      : pool_(std::move(pool)), hash_(std::move(hash)) {}

  // Records the owner unless the file has one already (HSETNX); true when
  // this call recorded it.
  [[nodiscard]] platform::Result<bool> Claim(const std::string& storage_url, const std::string& codename);
  // The owner of each file in order (nullopt: none recorded), one round trip.
  [[nodiscard]] platform::Result<std::vector<std::optional<std::string>>> Owners(
      const std::vector<std::string>& storage_urls);
  // Forgets the owners (HDEL).
  [[nodiscard]] platform::Status Release(const std::vector<std::string>& storage_urls);

  const std::string& hash() const { return hash_; }

 private:
  std::shared_ptr<osvik::cache::RedisPool> pool_;
  std::string hash_;
};

}  // namespace zone::service
