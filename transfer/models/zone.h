// The read-only tables the management service keeps for this deployment:
// `zone` (zones known here) and `server_config` (its first row counts).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transfer/models/common.h"

namespace transfer::models {

struct Zone {
  std::string id;
  std::string name;
  std::string host;        // base address of the zone service
  std::string secret_key;  // the zone's token secret
  std::string description;
  int64_t create_at = 0;
  int64_t update_at = 0;
};

struct ServerConfig {
  std::string manage_center_codename;           // zerin_manager_code
  uint64_t max_upload_bps = 0;                  // default upload limit, bits/s
  uint64_t max_download_bps = 0;                // default download limit, bits/s
  int64_t package_real_delete_expires_day = 0;  // package_delete_expire: days to real deletion
};

[[nodiscard]] platform::Result<std::vector<Zone>> GetZones(Executor& db);
[[nodiscard]] platform::Result<Zone> GetZone(Executor& db, const std::string& id);
// The first server_config row; ErrNotExist when the table is empty.
[[nodiscard]] platform::Result<ServerConfig> GetServerConfig(Executor& db);

}  // namespace transfer::models
