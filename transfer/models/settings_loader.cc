// Reading the transfer core's settings at start-up.
#include "transfer/models/settings_loader.h"

#include "transfer/models/zone.h"

namespace transfer::models {

// Gathers the start-up settings in steps: ReadSettings takes the INI keys,
// LoadManageCenterCodename then fills in the one field kept in the database, and OpenRedisPool
// connects to Redis. Each hands its first failure back to the caller. Mode names match
// case-sensitively, so "SaaS" is rejected.
platform::Result<int> ParseMode(std::string_view mode) {
  if (mode == "saas" || mode == "express") return kModeHosted;
  if (mode == "enterprise") return kModeEnterprise;
  return platform::Status(platform::Code::kInvalid, "[mode] invalid mode string: '" + std::string(mode) + "'");
}

platform::Result<Settings> ReadSettings(const platform::ini::Document& ini) {
  Settings s;
  auto mode = ParseMode(ini.GetString("global", "mode", "express"));
  if (!mode.ok()) return mode.status();
  s.mode = *mode;
  s.use_quota_check = ini.GetBool("global", "quota_check", true);
  s.use_manage_rpc = ini.GetBool("rpc", "use_manage_rpc", false);
  s.manage_url = ini.GetString("rpc", "manage_url");
  s.zone_token_key_prefix = ini.GetString("rpc", "zone_token_key_prefix", kDefaultZoneTokenKeyPrefix);
  return s;
}

platform::Status LoadManageCenterCodename(platform::db::Executor& db, Settings* settings) {
  auto cfg = GetServerConfig(db);
  if (!cfg.ok() && !IsNotExist(cfg.status())) return cfg.status();
  // A missing row and an empty name end in the same error. The settings are written only after
  // both checks, so a failure leaves them as they were.
  if (!cfg.ok() || cfg->manage_center_codename.empty()) {
    return {platform::Code::kInvalid, "ManageCenter code should not be empty!"};
  }
  settings->manage_center_codename = cfg->manage_center_codename;
  return platform::Status::Ok();
}

platform::Result<std::shared_ptr<osvik::cache::RedisPool>> OpenRedisPool(const platform::ini::Document& ini) {
  auto pool = osvik::cache::RedisPool::New(ini.GetString("redis", "url"));
  if (!pool.ok()) return pool.status();
  auto conn = (*pool)->Pool();
  if (!conn.ok()) return conn.status();
  // Pinging through a pooled connection makes an unreachable Redis fail at start-up instead of at
  // the first key operation.
  if (platform::Status s = conn->Ping(); !s.ok()) return s;
  return pool;
}

}  // namespace transfer::models
