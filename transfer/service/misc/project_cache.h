// The project cache: a copy of a project record in Redis for 300 s, stored
// when the management service reports the project deleted, so the log
// writers still find its name (and creator) after the service forgets it.
//
// Redis key: "zerin:project:<id>", the project's JSON.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "osvik/utils/cache/redis.h"
#include "platform/base/result.h"
#include "transfer/msg/manage.h"

namespace transfer::misc {

inline constexpr char kProjectCachePrefix[] = "zerin:project:";
inline constexpr std::chrono::seconds kProjectCacheTtl{300};

// Thread-safe; each call borrows its own connection.
class ProjectCache {
 public:
  explicit ProjectCache(std::shared_ptr<osvik::cache::RedisPool> redis) : redis_(std::move(redis)) {}

  // SET key json EX 300; the command's failure is returned.
  [[nodiscard]] platform::Status Set(const msg::Project& project);
  // The cached project: kNotFound when absent, the Redis or decoding
  // failure otherwise. With refresh, the key lives another 300 s (EXPIRE,
  // its result ignored).
  [[nodiscard]] platform::Result<msg::Project> Get(const std::string& project_id, bool refresh);

  static std::string Key(const std::string& project_id) { return kProjectCachePrefix + project_id; }

 private:
  std::shared_ptr<osvik::cache::RedisPool> redis_;
};

}  // namespace transfer::misc
