// The company back end's response views: the platform back end's views
// (bll/views/views.h), identical except for the six below. Their
// conversion rules are the platform's: the record's keys first, then the
// view's own; Unix seconds, -62135596800 for an unset time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bll/views/views.h"

namespace company::msg {

using Json = bll::views::Json;
using bll::views::Activity;
using bll::views::FileJob;
using bll::views::FileJobV2;
using bll::views::NewActitity;
using bll::views::NewFileJob;
using bll::views::NewFileJobV2;
using bll::views::NewPackageJob;
using bll::views::NewTransferTask;
using bll::views::NewUserWorkspace;
using bll::views::NewWorkspaceMember;
using bll::views::Package;
using bll::views::PackageJob;
using bll::views::RichFile;
using bll::views::RichPackage;
using bll::views::TransferTask;
using bll::views::UserBlacklist;
using bll::views::UserWorkspace;
using bll::views::WorkspaceMember;

// "security_group" is left out when empty.
struct User {
  domain::models::User record;
  int64_t create_at = 0;
  int64_t update_at = 0;
  std::optional<domain::models::SecurityGroup> security_group;  // filled by handlers
};
std::optional<User> NewUser(const domain::models::User* record);
void to_json(Json& j, const User& v);

// No "stat"; never the secret key.
struct Zone {
  domain::models::Zone record;
  int64_t create_at = 0;
  int64_t update_at = 0;
};
Zone NewZone(const domain::models::Zone& record);
void to_json(Json& j, const Zone& v);

// The company's term and quota.
struct Term {
  int64_t account_quota = 0;
  int64_t expired_at = 0;  // Unix seconds, as the view's "expired_at"
  std::string error;       // "251" for an expired company, set by its handler
};
void to_json(Json& j, const Term& v);

// No "zones", no "admin"; "stat" is the record's own (null unless a
// handler loaded it); the term under "term".
struct Company {
  domain::models::Company record;
  int64_t expired_at = 0;
  int64_t create_at = 0;
  int64_t update_at = 0;
  Term term;
};
Company NewCompany(const domain::models::Company& record);
void to_json(Json& j, const Company& v);

// Own keys "creater", "stat", "zone", "company", "create_at", "update_at";
// each of the first four, when empty, is not written at all.
struct Workspace {
  domain::models::Workspace record;
  std::optional<User> creater;
  std::optional<domain::models::WorkspaceStat> stat;
  std::optional<Zone> zone;
  std::optional<Company> company;
  int64_t create_at = 0;
  int64_t update_at = 0;
};
std::optional<Workspace> NewWorkspace(const domain::models::Workspace* record);
void to_json(Json& j, const Workspace& v);

// The group record's own "company" (null unless loaded) stands where the
// platform writes a company view.
struct SecurityGroup {
  domain::models::SecurityGroup record;
  int64_t create_at = 0;
  int64_t update_at = 0;
  std::optional<std::vector<bll::views::SecurityGroupDetail>> details;  // null for no rules
};
std::optional<SecurityGroup> NewSecurityGroup(const domain::models::SecurityGroup* record);
void to_json(Json& j, const SecurityGroup& v);

// The platform's report view with "workspace" after "package".
struct PackageJobV2 {
  bll::views::PackageJobV2 base;
  std::optional<Workspace> workspace;
};
std::optional<PackageJobV2> NewPackageJobV2(const domain::models::PackageJob* record);
void to_json(Json& j, const PackageJobV2& v);

}  // namespace company::msg
