// The project cache over the service's Redis pool.
#include "transfer/service/misc/project_cache.h"

#include "transfer/msg/json_codec.h"

namespace transfer::misc {

platform::Status ProjectCache::Set(const msg::Project& project) {
  if (!redis_) return {platform::Code::kInternal, "project cache: no Redis pool"};
  auto pool = redis_->Pool();
  if (!pool.ok()) return pool.status();
  // The lifetime travels in the SET itself, so the key never exists without one. Storing a project
  // again replaces the old copy and restarts its 300 s.
  platform::redis::SetOptions ttl;
  ttl.ex = kProjectCacheTtl;
  auto set = pool->Set(Key(project.id), msg::Encode(project), ttl);
  if (!set.ok()) return set.status();
  return {};
}

platform::Result<msg::Project> ProjectCache::Get(const std::string& project_id, bool refresh) {
  if (!redis_) return platform::Status{platform::Code::kInternal, "project cache: no Redis pool"};
  auto pool = redis_->Pool();
  if (!pool.ok()) return pool.status();
  auto conn = pool->Borrow();
  if (!conn.ok()) return conn.status();
  const std::string key = Key(project_id);
  auto value = conn->Get(key);
  if (!value.ok()) return value.status();
  // A Redis failure has already returned above, so kNotFound means a plain miss.
  if (!value->has_value()) return platform::Status{platform::Code::kNotFound, "project " + project_id + " not cached"};
  msg::Project p;
  if (auto s = msg::Decode(**value, &p); !s.ok()) return s;
  // Runs only after decoding, so an unreadable entry keeps its old expiry. An entry with 50 s left
  // goes back to 300; if EXPIRE fails, the project already read is still returned.
  if (refresh) (void)conn->Expire(key, kProjectCacheTtl);
  return p;
}

}  // namespace transfer::misc
