// Calls of a zone service, and the signing and caching of zone tokens.
#include "transfer/service/rpc/zone.h"

#include <ctime>

#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include "osvik/utils/log/log.h"
#include "platform/jwt/jwt.h"
#include "transfer/msg/json_codec.h"
#include "transfer/service/rpc/json_call.h"
#include "transfer/service/rpc/url_escape.h"

namespace transfer::rpc {
namespace {

// Runs requests against one zone service under a signed bearer token. A public request method
// builds its route and any JSON body and goes through call, which gets a token from Token and
// sends the request; decodeCall or statusCall then reads the answer or passes the earlier failure
// on. Token reuses a cached token only while the digest stored beside it matches the zone's
// current secret, and signs a new one otherwise. The Redis entries are shared by Zone objects that
// use the same cache and zone id.
std::string digestKey(const std::string& zone_id) { return "zone:" + zone_id; }
std::string tokenKey(const std::string& zone_id) { return "zerin:zone:" + zone_id + ":token"; }

// A cached value, or "" for a miss or any Redis failure.
std::string cachedValue(platform::redis::Pool& cache, const std::string& key) {
  auto v = cache.Get(key);
  if (!v.ok() || !v->has_value()) return "";
  return **v;
}

}  // namespace

std::string Sha256Hex(const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 15]);
  }
  return out;
}

// With now = 1000 the token has iat 1000 and exp 8200, since kZoneTokenLifetime is 7200 seconds.
platform::Result<std::string> GenerateZoneToken(const msg::ZoneA& zone, const std::string& manage_center_codename,
                                                const std::string& key_prefix, int64_t now) {
  platform::jwt::Claims claims;
  claims.Set("iss", manage_center_codename)
      .Set("aud", zone.id)
      .Set("iat", now)
      .Set("exp", now + kZoneTokenLifetime.count());
  return platform::jwt::SignHs256(claims, key_prefix + zone.secret_key);
}

Zone::Zone(msg::ZoneA zone, ZoneClientOptions options) : zone_(std::move(zone)), options_(std::move(options)) {}

platform::Result<std::string> Zone::Token() const {
  std::optional<platform::redis::Pool> cache;
  if (options_.token_cache) {
    // A pool that cannot be had leaves cache empty: the token is then signed afresh and not
    // stored, and the call goes on.
    if (auto p = options_.token_cache->Pool(); p.ok()) cache.emplace(std::move(*p));
  }
  std::string digest = Sha256Hex(zone_.secret_key);
  if (cache && cachedValue(*cache, digestKey(zone_.id)) == digest) {
    std::string token = cachedValue(*cache, tokenKey(zone_.id));
    // The two keys can expire separately, so the digest may match while the token is already gone;
    // the empty string then leads to signing.
    if (!token.empty()) return token;
  }
  int64_t now = options_.now ? options_.now() : static_cast<int64_t>(std::time(nullptr));
  auto token = GenerateZoneToken(zone_, options_.manage_center_codename, options_.key_prefix, now);
  if (!token.ok()) return token.status();
  // The token is written before the digest: in the reverse order another call could match the new
  // digest and pick up a token signed with the old secret.
  if (cache) {
    platform::redis::SetOptions ttl;
    ttl.ex = kZoneTokenCacheTtl;
    // A failed write only costs a new signature at the next call.
    (void)cache->Set(tokenKey(zone_.id), *token, ttl);
    (void)cache->Set(digestKey(zone_.id), digest, ttl);
  }
  return token;
}

// route must start with "/" and have its variable parts escaped already, as it is appended
// unchanged. An answer of whatever HTTP status comes back as ok; sorting by status is left to
// decodeCall and statusCall.
Outcome<platform::http::ClientResponse> Zone::call(const std::string& method, const std::string& route,
                                                   const nlohmann::json* body) const {
  auto token = Token();
  if (!token.ok()) return token.status();
  platform::http::Headers headers{{"Authorization", "Bearer " + *token}};
  auto r = CallJsonApi(method, zone_.host + "/zone/api/v1" + route, std::move(headers), body, options_.timeout);
  if (!r.ok()) return r.status();
  return std::move(r).value();
}

namespace {

template <class T>
Outcome<T> decodeCall(const Outcome<platform::http::ClientResponse>& r) {
  if (!r.ok()) return r.fault();
  // The bare response converts to an ok Result, so DecodeAnswer goes straight on to the status
  // check.
  return DecodeAnswer<T>(r.value());
}

Outcome<> statusCall(const Outcome<platform::http::ClientResponse>& r) {
  if (!r.ok()) return r.fault();
  return StatusAnswer(r.value());
}

}  // namespace

Outcome<msg::TaskRsp> Zone::Upload(const msg::UploadReq& req) const {
  OSVIK_DEBUGF("zone upload %s/zone/api/v1/upload\n", zone_.host);
  const nlohmann::json body = req;
  return decodeCall<msg::TaskRsp>(call("POST", "/upload", &body));
}

Outcome<msg::TaskRsp> Zone::Download(const msg::DownloadReq& req) const {
  const nlohmann::json body = req;
  return decodeCall<msg::TaskRsp>(call("POST", "/download", &body));
}

Outcome<msg::KestoTestTaskRsp> Zone::KestoTest(const msg::KestoTestTaskReq& req) const {
  const nlohmann::json body = req;
  return decodeCall<msg::KestoTestTaskRsp>(call("POST", "/kesto_test", &body));
}

Outcome<> Zone::StopTasks(const std::vector<std::string>& task_ids) const {
  const nlohmann::json body = task_ids;
  return statusCall(call("POST", "/tasks/stop", &body));
}

Outcome<> Zone::StopTask(const std::string& task_id) const {
  // task_id is not checked here, so PathEscape keeps it to one segment: "a/b" becomes a%2Fb.
  return statusCall(call("POST", "/tasks/" + PathEscape(task_id) + "/stop", nullptr));
}

Outcome<> Zone::DeleteFiles(const std::vector<msg::FileInfo>& files) const {
  const nlohmann::json body = files;
  return statusCall(call("DELETE", "/files", &body));
}

}  // namespace transfer::rpc
