// The platform administrators' accounts, the notification service's mail
// records and the blacklist.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "domain/models/company.h"
#include "domain/models/fields.h"
#include "domain/models/user.h"

namespace domain::models {

// A platform administrator (table "auth_user" of the administration
// database).
struct AuthUser {
  int64_t id = 0;        // assigned by the database
  std::string password;  // hexadecimal hash; secret
  int64_t last_login = 0;
  bool is_superuser = false;
  std::string user_name;   // column username
  std::string first_name;  // written empty
  std::string last_name;   // written empty
  std::string email;
  bool is_staff = false;   // written false
  bool is_active = false;  // written false
  int64_t date_joined = 0;

  static const char* TableName() { return "auth_user"; }
  static const FieldList<AuthUser>& Fields();
};
void to_json(Json& j, const AuthUser& r);

// One mail to one recipient, as the notification service recorded it.
struct NotificationRecord {
  int64_t id = 0;
  std::string title;
  std::string send;
  std::string receiver;
  int64_t state = 0;  // 1 sent, 0 failed
  std::string details;
  int64_t create_at = 0;

  static const char* TableName() { return "notification_record"; }
  static const FieldList<NotificationRecord>& Fields();
};
void to_json(Json& j, const NotificationRecord& r);

// One blacklisted user (table "yw_black_list").
struct Blacklist {
  int64_t id = 0;  // not answered
  std::string user_id;
  std::optional<UserInfo> user_info;   // not stored: "user", null when not filled
  int64_t operate_at = 0;              // not answered as a date-time
  int64_t operated_at = 0;             // not stored: operate_at as Unix seconds
  std::string operate_id;              // "admin" for automatic entries
  std::optional<CompanyInfo> company;  // not stored; null when not filled

  static const char* TableName() { return "yw_black_list"; }
  static const FieldList<Blacklist>& Fields();
};
void to_json(Json& j, const Blacklist& r);

}  // namespace domain::models
