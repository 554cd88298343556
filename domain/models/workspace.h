// Workspaces (table "project"), their members and the members' permissions
// and notification settings, all kept by the management service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/models/fields.h"
#include "domain/models/user.h"
#include "domain/models/zone.h"

namespace domain::models {

struct WorkspaceStat {
  int64_t members_num = 0;
  int64_t admins_num = 0;
  int64_t users_num = 0;
  int64_t packages_num = 0;
  int64_t files_num = 0;
  int64_t total_size = 0;  // bytes
};
void to_json(Json& j, const WorkspaceStat& r);

struct Workspace {
  std::string id;
  std::string name;
  std::string description;
  std::string creater_id;  // column creater
  std::string creater_name;
  std::string zone_id;
  int64_t pkg_expire = 0;
  int64_t pkg_expire_after_download = 0;
  bool allow_pkg_level_expiration = false;
  int64_t max_seg_num = 0;
  int64_t min_seg_size = 0;            // bytes
  int64_t max_seg_size = 0;            // bytes
  int64_t max_upload_bandwidth = 0;    // bits per second
  int64_t max_download_bandwidth = 0;  // bits per second
  int64_t save_mode = 0;
  std::string pic_url;
  std::string company_id;
  int64_t create_at = 0;  // read only
  int64_t update_at = 0;  // read only
  // Not stored; each left out of the answer when absent.
  std::optional<User> creater;
  std::optional<WorkspaceStat> stat;
  std::optional<Zone> zone;

  static const char* TableName() { return "project"; }
  static const FieldList<Workspace>& Fields();
};
void to_json(Json& j, const Workspace& r);

// A member's permissions (table "project_setting").
struct WorkspaceMemberPermission {
  std::string id;
  int64_t operation = 0;
  int64_t upload_max_bps = 0;
  int64_t download_max_bps = 0;
  bool is_hide = false;
  int64_t role = 0;  // not stored: project_user.role_id of the member

  static const char* TableName() { return "project_setting"; }
  static const FieldList<WorkspaceMemberPermission>& Fields();
};
void to_json(Json& j, const WorkspaceMemberPermission& r);

// A member's notification settings, from three list tables.
struct WorkspaceMemberSetting {
  std::vector<std::string> sub_pkg_events;
  std::vector<std::string> pub_methods;
  std::vector<std::string> emails;
};
void to_json(Json& j, const WorkspaceMemberSetting& r);

// One membership with what the lists fill in; each part is left out of the
// answer when absent.
struct UserWorkspace {
  std::string user_id;       // not answered
  std::string workspace_id;  // not answered
  std::optional<User> user;
  std::optional<Workspace> workspace;
  std::optional<WorkspaceMemberPermission> permission;
  std::optional<WorkspaceMemberSetting> setting;
  int64_t join_at = 0;  // not answered
};
void to_json(Json& j, const UserWorkspace& r);

// A membership row (table "project_user"); it has no answer form.
struct ProjectUser {
  std::string id;
  std::string user_id;
  std::string project_id;
  int64_t role_id = 0;
  std::string setting_id;  // column settings_id
  int64_t create_at = 0;   // read only: the join time
  int64_t update_at = 0;   // read only

  static const char* TableName() { return "project_user"; }
  static const FieldList<ProjectUser>& Fields();
};

}  // namespace domain::models
