// The response views both administration back ends answer with (the
// platform back end all of them, the company back end all but the six of
// company/api/msg/views.h): records of the domain wrapped for JSON answers. A view writes its record's keys first, in
// the record's order, then its own keys in the order below; a key both have is written once, as the view's, at the
// view's place. Times become Unix seconds, an unset time -62135596800 (job start and finish times 0). A member a
// handler fills is written null until filled, unless marked as left out when empty. Constructors are pure functions of
// their input; the "null in, null out" ones answer nullopt for no record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/models/admin_records.h"
#include "domain/models/company.h"
#include "domain/models/security_group.h"
#include "domain/models/settings.h"
#include "domain/models/transfer_views.h"
#include "domain/models/user.h"
#include "domain/models/workspace.h"
#include "domain/models/zone.h"

namespace bll::views {

using Json = domain::models::Json;

// The seconds an unset time is answered with (the zero time of the
// system's original platform, 0001-01-01 00:00:00 UTC).
inline constexpr int64_t kUnsetTimeSeconds = -62135596800;

// Unix seconds of a record's time; kUnsetTimeSeconds for an unset (0) one.
int64_t ViewSeconds(int64_t unix_seconds);

// `record`'s keys, then `own` in its order; a key of both only once, as
// own's, at own's place. A record that is not an object counts as empty.
Json Embed(Json record, const Json& own);

struct SecurityGroupDetail {
  domain::models::SecurityGroupDetail record;
  int64_t update_at = 0;
  int64_t create_at = 0;
};
void to_json(Json& j, const SecurityGroupDetail& v);

struct Zone {
  domain::models::Zone record;  // its secret key is never written
  Json stat;                    // the zone's figures, filled by the zone handlers
  int64_t create_at = 0;
  int64_t update_at = 0;
};
Zone NewZone(const domain::models::Zone& record);
void to_json(Json& j, const Zone& v);

struct User {
  domain::models::User record;
  int64_t create_at = 0;
  int64_t update_at = 0;
  std::optional<domain::models::SecurityGroup> security_group;  // filled by handlers
};
std::optional<User> NewUser(const domain::models::User* record);
void to_json(Json& j, const User& v);

struct Company {
  domain::models::Company record;                   // "create" and "update" stay RFC 3339 text
  std::optional<domain::models::CompanyStat> stat;  // the record's
  std::optional<std::vector<Zone>> zones;           // filled by handlers
  std::optional<User> admin;                        // filled by handlers
  int64_t expired_at = 0;
  int64_t create_at = 0;
  int64_t update_at = 0;
};
std::optional<Company> NewCompany(const domain::models::Company* record);
void to_json(Json& j, const Company& v);

struct Workspace {
  domain::models::Workspace record;
  // Filled by handlers; the first three replace the record's own.
  std::optional<User> creater;
  std::optional<Zone> zone;
  std::optional<domain::models::WorkspaceStat> stat;
  std::optional<Company> company;
  int64_t create_at = 0;
  int64_t update_at = 0;
};
std::optional<Workspace> NewWorkspace(const domain::models::Workspace* record);
void to_json(Json& j, const Workspace& v);

// One membership; each part left out when empty. The ids are not written.
struct WorkspaceMember {
  std::string user_id;
  std::string workspace_id;
  std::optional<User> user;
  std::optional<Workspace> workspace;
  std::optional<domain::models::WorkspaceMemberPermission> permission;
  std::optional<domain::models::WorkspaceMemberSetting> setting;
  int64_t join_at = 0;
};
WorkspaceMember NewWorkspaceMember(const domain::models::UserWorkspace& membership);
void to_json(Json& j, const WorkspaceMember& v);

struct PackageDisable {
  std::string by;
  int64_t at = 0;
  std::string by_name;
};
void to_json(Json& j, const PackageDisable& v);

struct PackageJob {
  domain::models::PackageJob record;
  std::optional<User> user;               // filled by handlers
  std::optional<PackageDisable> disable;  // set for a disabled job only
  int64_t start_time = 0;                 // 0 when unset
  int64_t finish_time = 0;
  int64_t create_at = 0;
  int64_t finished_size = 0;  // summed by handlers
};
std::optional<PackageJob> NewPackageJob(const domain::models::PackageJob* record);
void to_json(Json& j, const PackageJob& v);

struct FileJob {
  domain::models::FileJob record;
  std::optional<User> user;  // filled by handlers
  int64_t start_at = 0;      // 0 when unset
  int64_t finish_at = 0;
  int64_t create_at = 0;
  int64_t update_at = 0;
};
std::optional<FileJob> NewFileJob(const domain::models::FileJob* record);
void to_json(Json& j, const FileJob& v);

struct PackageExpiration {
  int64_t expires = 0;
  int64_t expires_after_download = 0;
  int64_t expires_at = 0;
};
void to_json(Json& j, const PackageExpiration& v);

// Built by the package handlers.
struct Package {
  domain::models::Package record;
  int64_t downloadable_at = 0;
  int64_t deleted_at = 0;
  int64_t create_at = 0;
  int64_t update_at = 0;
  std::optional<Workspace> workspace;
  std::optional<PackageExpiration> expiration;
};
void to_json(Json& j, const Package& v);

// Built by the file handlers.
struct File {
  domain::models::File record;
  std::optional<Package> package;
  std::optional<Workspace> workspace;
  int64_t create_at = 0;
};
void to_json(Json& j, const File& v);

struct TransferTask {
  domain::models::TransferTask record;
  int64_t rt_bitrate = 0;  // the live rate a handler reads, else 0
  int64_t create_at = 0;
  int64_t update_at = 0;
  int64_t start_at = 0;
  int64_t finish_at = 0;
  std::optional<User> user;
  std::optional<File> file;
  std::optional<Package> package;
  std::optional<Workspace> workspace;
};
TransferTask NewTransferTask(const domain::models::TransferTask& record);
void to_json(Json& j, const TransferTask& v);

struct SecurityGroup {
  domain::models::SecurityGroup record;
  int64_t create_at = 0;
  int64_t update_at = 0;
  std::optional<std::vector<SecurityGroupDetail>> details;  // null for no rules
  std::optional<Company> company;                           // null for none
};
std::optional<SecurityGroup> NewSecurityGroup(const domain::models::SecurityGroup* record);
void to_json(Json& j, const SecurityGroup& v);

// "password" is always written empty: the stored password never leaves.
struct SmtpServer {
  domain::models::SmtpServer record;
  int64_t create_at = 0;
  int64_t update_at = 0;
};
std::optional<SmtpServer> NewSmtpServer(const domain::models::SmtpServer* record);
void to_json(Json& j, const SmtpServer& v);

struct ServerConfig {
  domain::models::ServerConfig record;
  int64_t system_start_dt = 0;
  int64_t update_at = 0;
};
ServerConfig NewServerConfig(const domain::models::ServerConfig& record);
void to_json(Json& j, const ServerConfig& v);

struct Activity {
  domain::models::OperationLog record;
  int64_t operation_at = 0;
};
std::optional<Activity> NewActitity(const domain::models::OperationLog* record);
void to_json(Json& j, const Activity& v);

// Also writes the record's time under "CreateAt" as RFC 3339 text.
struct NotificationRecord {
  domain::models::NotificationRecord record;
  int64_t create_at = 0;
};
std::optional<NotificationRecord> NewNotificationRecord(const domain::models::NotificationRecord* record);
void to_json(Json& j, const NotificationRecord& v);

struct UserWorkspace {
  domain::models::UserWorkspace record;
  int64_t join_at = 0;  // written as "JoinAt"
};
std::optional<UserWorkspace> NewUserWorkspace(const domain::models::UserWorkspace* record);
void to_json(Json& j, const UserWorkspace& v);

struct Administrator {
  int64_t id = 0;
  std::string user_name;
  std::string email;
  bool is_superuser = false;
};
Administrator NewAdministrator(const domain::models::AuthUser& record);
void to_json(Json& j, const Administrator& v);

// Built by the blacklist handlers.
struct UserBlacklist {
  domain::models::Blacklist record;
  int64_t operate_at = 0;
};
void to_json(Json& j, const UserBlacklist& v);

// Built by the package handlers; the jobs are left out when empty.
struct RichPackage {
  std::optional<Package> package;
  std::optional<PackageJob> sender;
  std::optional<std::vector<PackageJob>> receivers;
  std::optional<PackageJob> job;
};
void to_json(Json& j, const RichPackage& v);

struct RichFile {
  std::optional<File> file;
  std::optional<FileJob> sender;
  std::optional<std::vector<FileJob>> receivers;
  std::optional<FileJob> job;
};
void to_json(Json& j, const RichFile& v);

// The PackageJob view plus the report's members, all filled by handlers.
struct PackageJobV2 {
  PackageJob job;
  std::optional<Package> package;
  int64_t average_speed = 0;
  std::optional<std::vector<std::string>> ip_addrs;
  std::string sender;
  std::optional<std::vector<std::string>> recipients;
};
std::optional<PackageJobV2> NewPackageJobV2(const domain::models::PackageJob* record);
void to_json(Json& j, const PackageJobV2& v);

struct FileJobV2 {
  FileJob job;
  std::optional<File> file;
  std::optional<Package> package;
  std::optional<Workspace> workspace;
  std::optional<std::vector<std::string>> ip_addrs;
  int64_t average_speed = 0;
  std::string sender;
  std::optional<std::vector<std::string>> recipients;
};
FileJobV2 NewFileJobV2(const domain::models::FileJob& record);
void to_json(Json& j, const FileJobV2& v);

struct Information {
  std::string version;
  std::string server_name;
  bool has_administrator = false;
};
void to_json(Json& j, const Information& v);

// One live task's rates as the transfer service keeps them in Redis.
struct RT {
  int64_t bitrate = 0;
  int64_t max_bitrate = 0;
  int64_t min_bitrate = 0;
  int64_t rtt_total_bytes = 0;
  int64_t rtt_total_traffic = 0;
};
void to_json(Json& j, const RT& v);
void from_json(const Json& j, RT& v);

}  // namespace bll::views
