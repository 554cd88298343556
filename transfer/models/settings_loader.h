// Start-up of the transfer core's settings: the INI keys, the code name from
// the server_config row, and the one Redis pool every Redis key goes through.
#pragma once

#include <memory>
#include <string_view>

#include "osvik/utils/cache/redis.h"

#include "platform/base/result.h"
#include "platform/db/db.h"
#include "platform/ini/ini.h"
#include "transfer/msg/settings.h"

namespace transfer::models {

// "saas" and "express" give kModeHosted, "enterprise" kModeEnterprise; any
// other text is kInvalid "[mode] invalid mode string: '<text>'".
[[nodiscard]] platform::Result<int> ParseMode(std::string_view mode);

// [global] mode (default "express"), [global] quota_check (default true),
// [rpc] use_manage_rpc (default false), [rpc] manage_url and [rpc]
// zone_token_key_prefix (default kDefaultZoneTokenKeyPrefix). The code name
// is left empty: see LoadManageCenterCodename.
[[nodiscard]] platform::Result<Settings> ReadSettings(const platform::ini::Document& ini);

// Sets manage_center_codename from the first server_config row. kInvalid
// "ManageCenter code should not be empty!" when it is empty or there is no
// row; the database's error when the read fails.
[[nodiscard]] platform::Status LoadManageCenterCodename(platform::db::Executor& db, Settings* settings);

// The service's Redis pool from [redis] url: 20 idle connections, idle
// connections closed after 240 s; fails unless a PING through it succeeds.
// The lock factory of the engines is made over this pool
// (osvik::lock::LockFactory with its default timings).
[[nodiscard]] platform::Result<std::shared_ptr<osvik::cache::RedisPool>> OpenRedisPool(
    const platform::ini::Document& ini);

}  // namespace transfer::models
