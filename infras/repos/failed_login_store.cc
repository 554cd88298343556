// The failed-login records on Redis.
#include "infras/repos/failed_login_store.h"

#include <nlohmann/json.hpp>

#include "mirel/utils/cache/redis.h"

namespace infras::repos {

// Keeps a count of failed logins as a JSON object in Redis under the caller's key. Record stores
// the count it is given, so adding to the one Failures returns is the caller's part, and each
// write starts the expiry time again.
platform::Result<std::optional<int64_t>> RedisFailedLoginStore::Failures(const std::string& key) {
  auto conn = mirel::cache::Get();
  if (!conn.ok()) return conn.status();
  auto text = conn->Get(key);
  if (!text.ok()) return text.status();
  if (!text->has_value()) return std::optional<int64_t>();
  // With exceptions off, bad text parses to a discarded value, which fails the object test below
  // instead of throwing.
  auto record = nlohmann::json::parse(**text, nullptr, false);
  if (!record.is_object() || !record.contains("err_cnt") || !record["err_cnt"].is_number_integer()) {
    return std::optional<int64_t>();
  }
  return std::optional<int64_t>(record["err_cnt"].get<int64_t>());
}

bool RedisFailedLoginStore::Record(const std::string& key, int64_t code, const std::string& reason, int64_t err_cnt) {
  nlohmann::json record{{"errno", code}, {"errmsg", reason}, {"err_cnt", err_cnt}};
  return mirel::cache::DoSet(key, record, kFailedLoginSeconds);
}

void RedisFailedLoginStore::Clear(const std::string& key) { (void)mirel::cache::DoDel(key); }

}  // namespace infras::repos
