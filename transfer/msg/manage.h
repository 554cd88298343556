// Records decoded from the management service: zones, projects (workspaces),
// users and permissions. A missing key leaves the field empty or zero.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace transfer::msg {

struct ZoneA {
  std::string id;           // "id"
  std::string name;         // "name"
  std::string host;         // "host": base URL of the zone service
  std::string description;  // "description"
  std::string secret_key;   // "secret_key": the variable part of the zone-token key
};

struct UserInfo {
  std::string id;       // "id"
  std::string name;     // "name"
  std::string pic_url;  // "pic_url"
};

struct ProjectStat {
  int members_num = 0;      // "members_num"
  int admins_num = 0;       // "admins_num"
  int users_num = 0;        // "users_num"
  int packages_num = 0;     // "packages_num"
  int files_num = 0;        // "files_num"
  uint64_t total_size = 0;  // "total_size", bytes
};

struct Project {
  std::string id;                           // "id"
  std::string name;                         // "name"
  std::string description;                  // "description"
  std::string zone_id;                      // "zone_id"
  std::string zone_name;                    // "zone_name"
  int64_t pkg_expire = 0;                   // "pkg_expire"
  int64_t pkg_expire_after_download = 0;    // "pkg_expire_after_download"
  bool allow_pkg_level_expiration = false;  // "all_pkg_level_expiration"
  int max_seg_num = 0;                      // "max_segs_num"
  uint64_t min_seg_size = 0;                // "min_seg_size", bytes
  uint64_t max_seg_size = 0;                // "max_seg_size", bytes
  uint64_t max_upload_bandwidth = 0;        // "max_upload_bandwidth", bits/s, 0: none
  uint64_t max_download_bandwidth = 0;      // "max_download_bandwidth", bits/s, 0: none
  int save_mode = 0;                        // "save_mode"
  std::optional<UserInfo> creater;          // "creater": the root user
  int64_t create_at = 0;                    // "create_at", Unix seconds
  std::optional<ProjectStat> stat;          // "stat"
  std::string company_id;                   // "company_id"
};

struct UserInfoEx {
  std::string id;            // "id"
  std::string name;          // "name"
  std::string language;      // "language"
  int timezone = 0;          // "time_zone"
  std::string email;         // "email"
  std::string mobile_phone;  // "mobile_phone"
  std::string company_id;    // "company_id"
  std::string product_code;  // "product_code"
  std::string pic_url;       // "pic_url"
};

struct ProjectPermission {
  int role_id = 0;                // "rold_id"
  int operation = 0;              // "operation"
  uint64_t upload_max_bps = 0;    // "upload_max_bps"
  uint64_t download_max_bps = 0;  // "download_max_bps"
};

struct GetProjectPermissionRsp {
  std::optional<ProjectPermission> permission;  // "permission"
  std::vector<std::string> role_detail;         // "role_detail": role codes
};

// Answer of "/auth" and "/chk_app_active"; the JSON value null reads as ret 0.
struct AuthRsp {
  int ret = 0;  // "ret"
};

// Body of "/keepalive".
struct KeepaliveReq {
  std::string user_id;  // "user_id"
};

void to_json(nlohmann::json& j, const ZoneA& v);
void from_json(const nlohmann::json& j, ZoneA& v);
void to_json(nlohmann::json& j, const UserInfo& v);
void from_json(const nlohmann::json& j, UserInfo& v);
void to_json(nlohmann::json& j, const ProjectStat& v);
void from_json(const nlohmann::json& j, ProjectStat& v);
void to_json(nlohmann::json& j, const Project& v);
void from_json(const nlohmann::json& j, Project& v);
void to_json(nlohmann::json& j, const UserInfoEx& v);
void from_json(const nlohmann::json& j, UserInfoEx& v);
void to_json(nlohmann::json& j, const ProjectPermission& v);
void from_json(const nlohmann::json& j, ProjectPermission& v);
void to_json(nlohmann::json& j, const GetProjectPermissionRsp& v);
void from_json(const nlohmann::json& j, GetProjectPermissionRsp& v);
void to_json(nlohmann::json& j, const AuthRsp& v);
void from_json(const nlohmann::json& j, AuthRsp& v);
void to_json(nlohmann::json& j, const KeepaliveReq& v);
void from_json(const nlohmann::json& j, KeepaliveReq& v);

}  // namespace transfer::msg
