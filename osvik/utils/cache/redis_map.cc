// RedisMap: the codec around one hash.
#include "osvik/utils/cache/redis_map.h"

namespace osvik::cache {

// Stores JSON values as fields of one Redis hash, with the codec turning them into bytes on the
// way in and back on the way out. Removal, existence and counter calls go straight to the hash,
// without the codec.
std::shared_ptr<RedisMap> RedisMap::New(std::shared_ptr<RedisPool> pool, std::string name,
                                        std::shared_ptr<const Codec> codec) {
  if (!pool) return nullptr;
  if (!codec) codec = std::make_shared<JsonCodec>();
  return std::shared_ptr<RedisMap>(new RedisMap(std::move(pool), std::move(name), std::move(codec)));
}

platform::Result<std::string> RedisMap::Get(const std::string& key) {
  auto v = hash_.Get(key);
  if (!v.ok()) return v.status();
  // The hash reports absence as an empty optional; callers of CacheStore, such as LRUCache, tell
  // it from other failures by this code.
  if (!v->has_value()) return platform::Status(platform::Code::kNotFound, "not found");
  return codec_->Decode(std::move(**v));
}

platform::Status RedisMap::Put(const std::string& key, const nlohmann::json& value) {
  auto bytes = codec_->Encode(value);
  if (!bytes.ok()) return bytes.status();
  return hash_.Set(key, *bytes);
}

platform::Status RedisMap::Del(const std::string& key) { return hash_.Del(key); }
bool RedisMap::IsExist(const std::string& key) { return hash_.Exists(key); }
platform::Status RedisMap::Incr(const std::string& key, uint64_t n) { return hash_.Add(key, n, false); }
platform::Status RedisMap::Decr(const std::string& key, uint64_t n) { return hash_.Add(key, n, true); }
platform::Status RedisMap::ClearAll() { return hash_.Clear(); }

}  // namespace osvik::cache
