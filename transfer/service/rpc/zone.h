// Client of one zone service under "<zone host>/zone/api/v1": start uploads,
// downloads and protocol tests on the zone's nodes, stop tasks and delete
// stored files. Every request carries "Authorization: Bearer <token>", an
// HS256 token with "iss" this deployment's code name, "aud" the zone id,
// "iat" and "exp", signed with key prefix + the zone's secret. Tokens are
// cached per zone in Redis for an hour, keyed to a digest of the secret, so a
// changed secret re-signs at the next call.
//
// Results: the decoded answer on status 200; an Error with the answer's
// status, "errno" and "errmsg" otherwise; a platform::Status for a transport
// failure, time-out (5 s), an answer that does not decode or a signing
// failure (then nothing is sent). A Zone is cheap: wrap the zone record for
// each use. Thread-safe; concurrent calls share only the Redis cache.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "osvik/utils/cache/redis.h"
#include "platform/base/result.h"
#include "platform/http/client.h"
#include "transfer/msg/manage.h"
#include "transfer/msg/outcome.h"
#include "transfer/msg/settings.h"
#include "transfer/msg/task.h"

namespace transfer::rpc {

inline constexpr std::chrono::milliseconds kZoneTimeout{5000};
inline constexpr std::chrono::seconds kZoneTokenCacheTtl{3600};
// Longer than the cache, so a cached token is always still valid.
inline constexpr std::chrono::seconds kZoneTokenLifetime{7200};

struct ZoneClientOptions {
  std::string manage_center_codename;                   // "iss"
  std::string key_prefix = kDefaultZoneTokenKeyPrefix;  // before the zone's secret
  // The token cache (the service's Redis pool); null signs for every call.
  // Its failures count as cache misses.
  std::shared_ptr<osvik::cache::RedisPool> token_cache;
  std::chrono::milliseconds timeout = kZoneTimeout;
  // Unix seconds for "iat"/"exp"; the system clock when empty.
  std::function<int64_t()> now;
};

// A zone token for `zone`, issued at `now`. kInvalid when the key is empty.
[[nodiscard]] platform::Result<std::string> GenerateZoneToken(const msg::ZoneA& zone,
                                                              const std::string& manage_center_codename,
                                                              const std::string& key_prefix, int64_t now);

// Lower-case hex SHA-256 of `text`: what the cache keeps instead of a secret.
std::string Sha256Hex(const std::string& text);

class Zone {
 public:
  Zone(msg::ZoneA zone, ZoneClientOptions options);

  // POST /upload
  Outcome<msg::TaskRsp> Upload(const msg::UploadReq& req) const;
  // POST /download
  Outcome<msg::TaskRsp> Download(const msg::DownloadReq& req) const;
  // POST /kesto_test
  Outcome<msg::KestoTestTaskRsp> KestoTest(const msg::KestoTestTaskReq& req) const;
  // POST /tasks/stop with the task ids; 200 is success, the body is not read.
  Outcome<> StopTasks(const std::vector<std::string>& task_ids) const;
  // POST /tasks/<id>/stop; 200 is success.
  Outcome<> StopTask(const std::string& task_id) const;
  // DELETE /files with the files; 200 is success.
  Outcome<> DeleteFiles(const std::vector<msg::FileInfo>& files) const;

  // The bearer token: the cached one while it was signed under the zone's
  // current secret, else a new one, which is cached.
  [[nodiscard]] platform::Result<std::string> Token() const;

  const msg::ZoneA& zone() const { return zone_; }

 private:
  Outcome<platform::http::ClientResponse> call(const std::string& method, const std::string& route,
                                               const nlohmann::json* body) const;

  msg::ZoneA zone_;
  ZoneClientOptions options_;
};

}  // namespace transfer::rpc
