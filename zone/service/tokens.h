// The bearer tokens of the zone, all compact JWTs signed with HS256 and
// carrying "iat" and "exp"; every check pins HS256 and requires "exp".
//
//   node token        zone -> node at login, node -> zone on every later call
//                     {"iss": node id}, 24 h; key = node-token prefix + zone key
//                     + the node row's password verifier, so a new
//                     registration voids the tokens of the old password
//   deployment token  transfer deployment / administration -> zone
//                     {"iss": code name, "aud": zone id}; key = zone key salt + zone key
//   zone token        zone -> deployment (forwarded task states)
//                     {"iss": zone id, "aud": code name}, 2 h, cached in Redis
//                     "zerin:mc:<code name>:token" for 1 h; same key
//   node-call token   zone -> node API {"iss": zone id, "aud": node id}, 5 min;
//                     key = the node's API key from its last login
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "osvik/utils/cache/redis.h"
#include "platform/base/result.h"
#include "platform/jwt/jwt.h"
#include "zone/models/tables.h"
#include "zone/service/runtime.h"

namespace zone::service {

inline constexpr int64_t kNodeTokenLifetimeSec = 24 * 3600;
inline constexpr int64_t kZoneTokenLifetimeSec = 2 * 3600;
inline constexpr int64_t kZoneTokenCacheSec = 3600;
inline constexpr int64_t kNodeCallTokenLifetimeSec = 5 * 60;

struct TokenKeys {
  std::string zone_id;
  std::string zone_key;               // never logged
  std::string zone_key_salt;          // put before zone_key
  std::string node_token_key_prefix;  // put before zone_key in node-token keys
};

// Thread-safe; keeps no state but the keys.
class ZoneTokens {
 public:
  // cache may be null: zone tokens are then signed for every call.
  ZoneTokens(TokenKeys keys, std::shared_ptr<osvik::cache::RedisPool> cache, Clock clock);

  // The node token of a node row; the signing error otherwise.
  [[nodiscard]] platform::Result<std::string> NodeToken(const models::Node& row) const;
  // Checks a node token against its row: signature, "exp" (required).
  platform::jwt::Verified VerifyNodeToken(const std::string& token, const models::Node& row) const;

  // Checks the signature and "exp" (required) of a deployment token; the
  // issuer and audience are the caller's to check.
  platform::jwt::Verified VerifyDeploymentToken(const std::string& token) const;

  // A new zone token for a code name.
  [[nodiscard]] platform::Result<std::string> GenerateJWT(const std::string& codename) const;
  // The cached zone token of a code name, or a new one that is then cached
  // (a Redis failure only means no caching). Fails only when signing fails.
  [[nodiscard]] platform::Result<std::string> GetJWT(const std::string& codename) const;
  static std::string CacheKey(const std::string& codename) { return "zerin:mc:" + codename + ":token"; }

  // A token for one call into node `node_id` under its API key; kInvalid
  // when the node has no key (it has not logged in since).
  [[nodiscard]] platform::Result<std::string> NodeCallToken(const std::string& node_id,
                                                            const std::string& api_key) const;

  const std::string& zone_id() const { return keys_.zone_id; }

 private:
  std::string nodeKey(const models::Node& row) const;
  std::string deploymentKey() const { return keys_.zone_key_salt + keys_.zone_key; }

  TokenKeys keys_;
  std::shared_ptr<osvik::cache::RedisPool> cache_;
  Clock clock_;
};

}  // namespace zone::service
