// Users of the platform (table "user", kept by the management service; the
// administration back ends write only the company and security-group
// columns), and the user as listed with its times.
#pragma once

#include <cstdint>
#include <string>

#include "domain/models/fields.h"

namespace domain::models {

// The ranks a user holds in its company (User::company_role), lowest first;
// a caller acts only on users of a lower rank than its own.
inline constexpr int64_t kCompanyRankNone = 0;     // no company rank
inline constexpr int64_t kCompanyRankMember = 1;   // what a replaced administrator becomes
inline constexpr int64_t kCompanyRankManager = 2;  // a company manager
inline constexpr int64_t kCompanyRankAdmin = 3;    // the company's one main administrator

// The ranks that may sign in to and use the company back end (2 and 3).
inline bool IsCompanyManagerRank(int64_t company_role) {
  return company_role == kCompanyRankManager || company_role == kCompanyRankAdmin;
}

struct User {
  std::string id;  // column user_id
  std::string user_name;
  std::string product_code;
  std::string language;
  int64_t time_zone = 0;
  std::string email;
  std::string phone_number;  // column mobile_phone
  std::string pic_url;
  std::string account;
  int64_t role = 0;  // 1 when the company role is 0, else 0
  // One of the company ranks below.
  int64_t company_role = kCompanyRankNone;
  std::string security_group_id;  // column sg_id: the group's public id
  std::string password;           // secret
  std::string company_id;
  std::string company;  // the company's name
  int64_t create_at = 0;
  int64_t update_at = 0;
  int64_t online = 0;            // column state: sign-in state
  bool is_in_blacklist = false;  // not stored

  static const char* TableName() { return "user"; }
  static const FieldList<User>& Fields();
};
void to_json(Json& j, const User& r);

// A user with its creation and change times as Unix seconds
// ("create_at", "update_at").
struct UserInfo : User {};
void to_json(Json& j, const UserInfo& r);

}  // namespace domain::models
