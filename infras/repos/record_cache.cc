// The record cache over mirel's Redis helpers.
#include "infras/repos/record_cache.h"

#include "mirel/utils/cache/redis.h"

namespace infras::repos {

std::string CacheKey(const std::string& kind, const std::string& id) { return kind + "-" + id; }

namespace detail {

bool CacheGet(const std::string& key, domain::models::Json* out) {
  auto text = mirel::cache::DoStrGet(key);
  if (!text) return false;
  *out = domain::models::Json::parse(*text, nullptr, false);
  return !out->is_discarded();
}

void CachePut(const std::string& key, const domain::models::Json& copy) {
  // The helper logs a failure.
  (void)mirel::cache::DoStrSet(key, copy.dump(-1, ' ', false, domain::models::Json::error_handler_t::replace),
                               kRecordCacheSeconds);
}

}  // namespace detail

void DropCached(const std::string& key) { (void)mirel::cache::DoDel(key); }

}  // namespace infras::repos
