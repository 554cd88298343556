// The platform's settings row and the mail server row.
#pragma once

#include <cstdint>
#include <string>

#include "domain/models/fields.h"

namespace domain::models {

// The first server_config row by lowest id is the one in force.
struct ServerConfig {
  int64_t id = 0;
  std::string version;
  int64_t compatibility_s = 0;
  int64_t compatibility_e = 0;
  int64_t max_available_traffic = 0;
  std::string zerin_manager_code;  // this deployment's code name at the management service
  int64_t max_upload_bps = 0;
  int64_t max_download_bps = 0;
  int64_t project_max_segs_num = 0;
  int64_t project_min_seg_size = 0;  // bytes
  int64_t project_max_seg_size = 0;  // bytes
  int64_t calcu_traffic_interval = 0;
  int64_t package_expire = 0;
  int64_t package_delete_expire = 0;  // days
  int64_t system_start_dt = 0;
  std::string overdraw_n;  // decimal number, as its text
  std::string size_n;      // decimal number, as its text
  int64_t security_group = 0;
  std::string server_name;
  int64_t update_at = 0;
  std::string host_name;  // column hostname
  double over_draw_n = 0;
  std::string system_id;  // this installation's UUID

  static const char* TableName() { return "server_config"; }
  static const FieldList<ServerConfig>& Fields();
};
void to_json(Json& j, const ServerConfig& r);

// The mail server the notification service sends through (table
// "mail_server_config"); the password is never answered or cached.
struct SmtpServer {
  int64_t id = 0;
  bool is_enable = false;
  std::string contact_name;
  std::string description;
  std::string host;
  int64_t port = 0;
  std::string account;
  std::string password;  // Base64 text, as the notification service reads it
  bool tls = false;
  int64_t create_at = 0;
  int64_t update_at = 0;

  static const char* TableName() { return "mail_server_config"; }
  static const FieldList<SmtpServer>& Fields();
};
void to_json(Json& j, const SmtpServer& r);

}  // namespace domain::models
