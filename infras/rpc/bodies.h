// The bodies the administration back ends send to the management service
// and the answers they read from it and from zones. A member that holds an
// optional value goes out as null when the caller left it unset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/models/login.h"
#include "domain/models/password.h"
#include "domain/models/workspace.h"
#include "domain/models/zone.h"

namespace infras::rpc {

using Json = nlohmann::ordered_json;

// A new user; every member always sent.
struct CreateUserReq {
  std::string user_id;
  std::string user_name;  // "username"
  std::string email;
  std::string account;
  std::string phone_number;
  std::string pic_url;
  int64_t role = 0;
  int64_t company_role = 0;
  std::string sg_id;
  std::string password;
  std::string company_id;
};
void to_json(Json& j, const CreateUserReq& r);

// Changed user fields.
struct EditUser {
  std::optional<std::string> account, user_name, email, language, company, company_id, phone_number;
  std::optional<int64_t> role, company_role;
  std::optional<std::string> sg_id;
};
void to_json(Json& j, const EditUser& r);

// Changed settings, keyed as the server_config columns.
struct EditServerConfig {
  std::optional<std::string> version;
  std::optional<int64_t> compatibility_s, compatibility_e, max_available_traffic;
  std::optional<std::string> zerin_manager_code;
  std::optional<int64_t> max_upload_bps, max_download_bps, project_max_segs_num, project_min_seg_size,
      project_max_seg_size, calcu_traffic_interval, package_expire, package_delete_expire;
  std::optional<std::string> system_start_dt;
  std::optional<double> overdraw_n, size_n;
  std::optional<int64_t> security_group;
  std::optional<std::string> server_name, host_name;  // "hostname"
};
void to_json(Json& j, const EditServerConfig& r);

using LoginReq = domain::models::LoginReq;

using Password = domain::models::Password;

struct UserStatus {
  std::string user_id;
  bool login_status = false;
  bool app_status = false;
};
void from_json(const nlohmann::json& j, UserStatus& r);

// The workspace as the management service takes it: its answer form with
// "allow_pkg_level_expiration" as 1 or 0, plus "user_id" (the creator).
Json WorkspaceBody(const domain::models::Workspace& w, const std::string& user_id);
// The zone with its secret and "zone_type", a copy of "type".
Json ZoneBody(const domain::models::Zone& z);
// {"user_id", "permission"}: null without a permission, else its answer
// form with "is_hide" as 1 or 0.
Json PermissionBody(const std::string& user_id, const std::optional<domain::models::WorkspaceMemberPermission>& p);

using Node = domain::models::Node;

// A zone's node list.
struct NodesRsp {
  int64_t total = 0;
  std::vector<Node> nodes;
};

}  // namespace infras::rpc
