// The process-wide settings of the transfer core, filled once at start-up
// (see transfer/models/settings_loader.h) and read-only afterwards, and the
// fixed texts the engines share.
#pragma once

#include <string>

namespace transfer {

// Operating modes: "saas" and "express" are hosted (0), "enterprise" is 1.
inline constexpr int kModeHosted = 0;
inline constexpr int kModeEnterprise = 1;

// The zone-token key prefix every zone service shares unless configured.
inline constexpr char kDefaultZoneTokenKeyPrefix[] = "zerinZoneTokenKey2024";

struct Settings {
  int mode = kModeHosted;              // [global] mode
  bool use_manage_rpc = false;         // [rpc] use_manage_rpc: switchable management calls are made
  bool use_quota_check = true;         // [global] quota_check: the quota check's answer is enforced
  std::string manage_center_codename;  // server_config.zerin_manager_code; never empty once loaded
  std::string manage_url;              // [rpc] manage_url: base URL of the management service
  // [rpc] zone_token_key_prefix: the fixed text before a zone's secret in the
  // key of zone tokens; must equal the zones' own setting.
  std::string zone_token_key_prefix = kDefaultZoneTokenKeyPrefix;
};

// One-letter names of operations 0, 1 (upload) and 2 (download).
inline constexpr const char* kOperationStrings[3] = {"?", "u", "d"};
// "?" for any other operation.
inline const char* OperationString(int operation) {
  return operation >= 0 && operation <= 2 ? kOperationStrings[operation] : kOperationStrings[0];
}

// Project role codes.
inline constexpr char kProjectPermissionCreatePackage[] = "001001";
inline constexpr char kProjectPermissionEditPackage[] = "001002";
inline constexpr char kProjectPermissionGetPackage[] = "001010";

}  // namespace transfer
