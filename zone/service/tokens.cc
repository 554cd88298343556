// Signing and checking the zone's tokens.
#include "zone/service/tokens.h"

#include <chrono>

namespace zone::service {

using platform::jwt::Claims;
using platform::jwt::VerifyOptions;

// Every signing or checking call reads the injected clock and derives its HMAC key afresh, for
// node tokens from the node row as well, so there is no derived key to refresh when a row changes.
// Redis matters only to GetJWT, which looks in the cache, falls back to GenerateJWT and stores the
// result for later calls.
ZoneTokens::ZoneTokens(TokenKeys keys, std::shared_ptr<osvik::cache::RedisPool> cache, Clock clock)
    : keys_(std::move(keys)), cache_(std::move(cache)), clock_(std::move(clock)) {}

std::string ZoneTokens::nodeKey(const models::Node& row) const {
  return keys_.node_token_key_prefix + keys_.zone_key + row.password;
}

platform::Result<std::string> ZoneTokens::NodeToken(const models::Node& row) const {
  const int64_t now = clock_();
  Claims claims;
  claims.Set("iss", row.id).Set("iat", now).Set("exp", now + kNodeTokenLifetimeSec);
  return platform::jwt::SignHs256(claims, nodeKey(row));
}

platform::jwt::Verified ZoneTokens::VerifyNodeToken(const std::string& token, const models::Node& row) const {
  VerifyOptions opt;
  opt.require_exp = true;
  // Expiry is judged by the same clock that stamps "exp" in NodeToken, so a stepped clock moves
  // both sides together.
  opt.now = clock_();
  return platform::jwt::VerifyHs256(token, nodeKey(row), opt);
}

platform::jwt::Verified ZoneTokens::VerifyDeploymentToken(const std::string& token) const {
  VerifyOptions opt;
  opt.require_exp = true;
  opt.now = clock_();
  return platform::jwt::VerifyHs256(token, deploymentKey(), opt);
}

platform::Result<std::string> ZoneTokens::GenerateJWT(const std::string& codename) const {
  const int64_t now = clock_();
  Claims claims;
  claims.Set("iss", keys_.zone_id).Set("aud", codename).Set("iat", now).Set("exp", now + kZoneTokenLifetimeSec);
  return platform::jwt::SignHs256(claims, deploymentKey());
}

platform::Result<std::string> ZoneTokens::GetJWT(const std::string& codename) const {
  std::optional<platform::redis::Pool> pool;
  if (cache_) {
    auto p = cache_->Pool();
    if (p.ok()) pool = std::move(*p);
  }
  // A failed read, a missing key and an empty value all count as a miss and lead to a new token.
  if (pool) {
    auto cached = pool->Get(CacheKey(codename));
    if (cached.ok() && *cached && !(*cached)->empty()) return **cached;
  }
  auto token = GenerateJWT(codename);
  if (!token.ok()) return token;
  if (pool) {
    platform::redis::SetOptions opt;
    // The cache time must stay below the token lifetime: at 3600 s against 7200 s, a token taken
    // from Redis still has about an hour to run.
    opt.ex = std::chrono::seconds(kZoneTokenCacheSec);
    (void)pool->Set(CacheKey(codename), *token, opt);
  }
  return token;
}

platform::Result<std::string> ZoneTokens::NodeCallToken(const std::string& node_id, const std::string& api_key) const {
  // Checked first, so that no token is ever signed under an empty key.
  if (api_key.empty()) return platform::Status(platform::Code::kInvalid, "node " + node_id + " has no API key");
  const int64_t now = clock_();
  Claims claims;
  claims.Set("iss", keys_.zone_id).Set("aud", node_id).Set("iat", now).Set("exp", now + kNodeCallTokenLifetimeSec);
  return platform::jwt::SignHs256(claims, api_key);
}

}  // namespace zone::service
