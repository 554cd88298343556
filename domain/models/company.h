// Companies (tenants), their figures, their bound zones and members.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "domain/models/fields.h"
#include "domain/models/user.h"

namespace domain::models {

struct CompanyStat {
  int64_t members_cnt = 0;
  int64_t workspaces_cnt = 0;
  int64_t packages_cnt = 0;
};
void to_json(Json& j, const CompanyStat& r);

struct Company {
  std::string id;
  std::string name;
  std::string short_name;
  std::string pic_url;
  std::string description;
  int64_t storage_quota = 0;  // bytes
  int64_t account_quota = 0;  // users
  int64_t expired_at = 0;     // end of the hosted account
  int64_t create_at = 0;
  int64_t update_at = 0;
  std::optional<CompanyStat> stat;  // not stored; null when not filled

  static const char* TableName() { return "company"; }
  static const FieldList<Company>& Fields();
  int64_t GetAccountQuota() const { return account_quota; }
  int64_t GetExpiredAt() const { return expired_at; }
};
void to_json(Json& j, const Company& r);

// A company whose "expired_at" is answered as Unix seconds.
struct CompanyInfo : Company {};
void to_json(Json& j, const CompanyInfo& r);

struct CompanyTotals {
  int64_t user_count = 0;
  int64_t workspaces_count = 0;
  int64_t packages_count = 0;
  int64_t files_count = 0;
  int64_t files_size = 0;  // bytes
  int64_t zones_count = 0;
  int64_t upload_traffic = 0;    // bytes
  int64_t download_traffic = 0;  // bytes
  int64_t storage_size = 0;      // bytes
};
void to_json(Json& j, const CompanyTotals& r);

// One day of a company's traffic.
struct StatTraffic {
  int64_t upload_traffic = 0;
  int64_t download_traffic = 0;
  int64_t dt = 0;  // Unix seconds of the day's start
};
void to_json(Json& j, const StatTraffic& r);

// A member as the company's member list shows it, times as Unix seconds.
struct CompanyMember : User {};
void to_json(Json& j, const CompanyMember& r);

// One zone bound to one company (table "company_zone", no key column).
struct CompanyZone {
  std::string company_id;
  std::string zone_id;
  int64_t create_at = 0;

  static const char* TableName() { return "company_zone"; }
  static const FieldList<CompanyZone>& Fields();
};
void to_json(Json& j, const CompanyZone& r);

}  // namespace domain::models
