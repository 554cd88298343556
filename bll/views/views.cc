// The response views and their JSON forms.
#include "bll/views/views.h"

namespace bll::views {
namespace {

// An absent value becomes JSON null, so the key stays in the answer. A present but empty vector is
// still written as [], not null.
template <class T>
Json orNull(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

// Lays a view's own keys over its record's JSON. The result lists the record's remaining keys
// first, then the own keys in the order given: record {a, b, c} with own {b, d} gives {a, c, b,
// d}. A record that isn't an object, null for instance, counts as empty.
Json Embed(Json record, const Json& own) {
  if (!record.is_object()) record = Json::object();
  // Assigning to a key that exists would keep its old place, so clashing keys are removed first
  // and added again at the end. The golden tests compare that order.
  for (const auto& [key, value] : own.items()) record.erase(key);
  for (const auto& [key, value] : own.items()) record[key] = value;
  return record;
}

// Zero stands for an unset time and becomes kUnsetTimeSeconds, which the tests expect as
// -62135596800, the first second of year 1 in UTC. Other values pass unchanged, so converting
// twice does no harm.
int64_t ViewSeconds(int64_t unix_seconds) { return unix_seconds == 0 ? kUnsetTimeSeconds : unix_seconds; }

void to_json(Json& j, const SecurityGroupDetail& v) {
  j = Embed(Json(v.record), Json{{"update_at", v.update_at}, {"create_at", v.create_at}});
}

// stat starts out as JSON null; it has to be set on the view afterwards if a caller wants figures.
Zone NewZone(const domain::models::Zone& record) {
  return Zone{record, nullptr, ViewSeconds(record.create_at), ViewSeconds(record.update_at)};
}
void to_json(Json& j, const Zone& v) {
  Json record(v.record);
  record.erase("secret_key");  // the record never answers it; make sure
  j = Embed(std::move(record), Json{{"stat", v.stat}, {"create_at", v.create_at}, {"update_at", v.update_at}});
}

// Null in, null out, so the caller needs no check of its own before the call. security_group
// starts empty and prints as null until something like ListedUserView sets it.
std::optional<User> NewUser(const domain::models::User* record) {
  if (record == nullptr) return std::nullopt;
  return User{*record, ViewSeconds(record->create_at), ViewSeconds(record->update_at), std::nullopt};
}
void to_json(Json& j, const User& v) {
  j = Embed(Json(v.record),
            Json{{"create_at", v.create_at}, {"update_at", v.update_at}, {"security_group", orNull(v.security_group)}});
}

// Unlike NewWorkspace, this takes the record's stat over. zones and admin stay unset and print as
// null unless a caller fills them.
std::optional<Company> NewCompany(const domain::models::Company* record) {
  if (record == nullptr) return std::nullopt;
  Company v;
  v.record = *record;
  v.stat = record->stat;
  v.expired_at = ViewSeconds(record->expired_at);
  v.create_at = ViewSeconds(record->create_at);
  v.update_at = ViewSeconds(record->update_at);
  return v;
}
void to_json(Json& j, const Company& v) {
  j = Embed(Json(v.record), Json{{"stat", orNull(v.stat)},
                                 {"zones", orNull(v.zones)},
                                 {"admin", orNull(v.admin)},
                                 {"expired_at", v.expired_at},
                                 {"create_at", v.create_at},
                                 {"update_at", v.update_at}});
}

// creater, zone, stat and company are left empty even when the record has them. to_json then
// writes null over the record's values, so a caller such as WorkspaceItemView must fill what
// should be shown.
std::optional<Workspace> NewWorkspace(const domain::models::Workspace* record) {
  if (record == nullptr) return std::nullopt;
  Workspace v;
  v.record = *record;
  v.create_at = ViewSeconds(record->create_at);
  v.update_at = ViewSeconds(record->update_at);
  return v;
}
void to_json(Json& j, const Workspace& v) {
  j = Embed(Json(v.record), Json{{"creater", orNull(v.creater)},
                                 {"zone", orNull(v.zone)},
                                 {"stat", orNull(v.stat)},
                                 {"company", orNull(v.company)},
                                 {"create_at", v.create_at},
                                 {"update_at", v.update_at}});
}

WorkspaceMember NewWorkspaceMember(const domain::models::UserWorkspace& m) {
  WorkspaceMember v;
  v.user_id = m.user_id;
  v.workspace_id = m.workspace_id;
  if (m.user) v.user = NewUser(&*m.user);
  if (m.workspace) v.workspace = NewWorkspace(&*m.workspace);
  v.permission = m.permission;
  v.setting = m.setting;
  v.join_at = ViewSeconds(m.join_at);
  return v;
}
// Absent parts are left out here instead of written as null, while join_at is written regardless.
// user_id and workspace_id are held by the view but not written.
void to_json(Json& j, const WorkspaceMember& v) {
  j = Json::object();
  if (v.user) j["user"] = *v.user;
  if (v.workspace) j["workspace"] = *v.workspace;
  if (v.permission) j["permission"] = *v.permission;
  if (v.setting) j["setting"] = *v.setting;
  j["join_at"] = v.join_at;
}

void to_json(Json& j, const PackageDisable& v) { j = Json{{"by", v.by}, {"at", v.at}, {"by_name", v.by_name}}; }

std::optional<PackageJob> NewPackageJob(const domain::models::PackageJob* record) {
  if (record == nullptr) return std::nullopt;
  PackageJob v;
  v.record = *record;
  // A job that isn't disabled gets no facts at all, so "disable" prints as null even if the record
  // still holds a name or time. by_name starts empty for a caller to fill.
  if (record->is_disable) v.disable = PackageDisable{record->disable_by, ViewSeconds(record->disable_at), ""};
  // Start and finish go out as stored, so a job not yet started shows 0 rather than -62135596800;
  // create_at does use the unset form. The golden tests pin both.
  v.start_time = record->start_at;
  v.finish_time = record->finish_at;
  v.create_at = ViewSeconds(record->create_at);
  return v;
}
void to_json(Json& j, const PackageJob& v) {
  j = Embed(Json(v.record), Json{{"user", orNull(v.user)},
                                 {"disable", orNull(v.disable)},
                                 {"start_time", v.start_time},
                                 {"finish_time", v.finish_time},
                                 {"create_at", v.create_at},
                                 {"finished_size", v.finished_size}});
}

std::optional<FileJob> NewFileJob(const domain::models::FileJob* record) {
  if (record == nullptr) return std::nullopt;
  // Initialised by position: the order must match FileJob's declaration, and a swap among the four
  // times could compile unnoticed. Start and finish stay raw, as in NewPackageJob.
  return FileJob{*record,
                 std::nullopt,
                 record->start_at,
                 record->finish_at,
                 ViewSeconds(record->create_at),
                 ViewSeconds(record->update_at)};
}
void to_json(Json& j, const FileJob& v) {
  j = Embed(Json(v.record), Json{{"user", orNull(v.user)},
                                 {"start_at", v.start_at},
                                 {"finish_at", v.finish_at},
                                 {"create_at", v.create_at},
                                 {"update_at", v.update_at}});
}

void to_json(Json& j, const PackageExpiration& v) {
  j = Json{{"expires", v.expires}, {"expires_after_download", v.expires_after_download}, {"expires_at", v.expires_at}};
}

void to_json(Json& j, const Package& v) {
  j = Embed(Json(v.record), Json{{"downloadable_at", v.downloadable_at},
                                 {"deleted_at", v.deleted_at},
                                 {"create_at", v.create_at},
                                 {"update_at", v.update_at},
                                 {"workspace", orNull(v.workspace)},
                                 {"expiration", orNull(v.expiration)}});
}

void to_json(Json& j, const File& v) {
  j = Embed(Json(v.record),
            Json{{"package", orNull(v.package)}, {"workspace", orNull(v.workspace)}, {"create_at", v.create_at}});
}

// Unlike the job views, start_at and finish_at are converted too: a task without a finish time
// shows -62135596800, not 0.
TransferTask NewTransferTask(const domain::models::TransferTask& record) {
  TransferTask v;
  v.record = record;
  v.create_at = ViewSeconds(record.create_at);
  v.update_at = ViewSeconds(record.update_at);
  v.start_at = ViewSeconds(record.start_at);
  v.finish_at = ViewSeconds(record.finish_at);
  return v;
}
void to_json(Json& j, const TransferTask& v) {
  j = Embed(Json(v.record), Json{{"rt_bitrate", v.rt_bitrate},
                                 {"create_at", v.create_at},
                                 {"update_at", v.update_at},
                                 {"start_at", v.start_at},
                                 {"finish_at", v.finish_at},
                                 {"user", orNull(v.user)},
                                 {"file", orNull(v.file)},
                                 {"package", orNull(v.package)},
                                 {"workspace", orNull(v.workspace)}});
}

std::optional<SecurityGroup> NewSecurityGroup(const domain::models::SecurityGroup* record) {
  if (record == nullptr) return std::nullopt;
  SecurityGroup v;
  v.record = *record;
  v.create_at = ViewSeconds(record->create_at);
  v.update_at = ViewSeconds(record->update_at);
  // No rules gives null instead of an empty list. With rules, each is copied with its own two
  // times converted.
  if (!record->details.empty()) {
    v.details.emplace();
    for (const auto& d : record->details) {
      v.details->push_back(SecurityGroupDetail{d, ViewSeconds(d.update_at), ViewSeconds(d.create_at)});
    }
  }
  if (record->company) v.company = NewCompany(&*record->company);
  return v;
}
void to_json(Json& j, const SecurityGroup& v) {
  j = Embed(Json(v.record), Json{{"create_at", v.create_at},
                                 {"update_at", v.update_at},
                                 {"details", orNull(v.details)},
                                 {"company", orNull(v.company)}});
}

std::optional<SmtpServer> NewSmtpServer(const domain::models::SmtpServer* record) {
  if (record == nullptr) return std::nullopt;
  return SmtpServer{*record, ViewSeconds(record->create_at), ViewSeconds(record->update_at)};
}
void to_json(Json& j, const SmtpServer& v) {
  // "password" sits where the record declares it, after "account".
  Json record(v.record);
  Json out = Json::object();
  // The stored value is skipped and a blank written straight after "account", since keys keep the
  // order they are inserted in. For account, password, tls the result is account, "" as password,
  // then tls.
  for (const auto& [key, value] : record.items()) {
    if (key == "password") continue;
    out[key] = value;
    if (key == "account") out["password"] = "";
  }
  // Covers a record whose JSON has no "account"; the key then goes last among the record's.
  if (!out.contains("password")) out["password"] = "";
  j = Embed(std::move(out), Json{{"create_at", v.create_at}, {"update_at", v.update_at}});
}

ServerConfig NewServerConfig(const domain::models::ServerConfig& record) {
  return ServerConfig{record, ViewSeconds(record.system_start_dt), ViewSeconds(record.update_at)};
}
void to_json(Json& j, const ServerConfig& v) {
  j = Embed(Json(v.record), Json{{"system_start_dt", v.system_start_dt}, {"update_at", v.update_at}});
}

std::optional<Activity> NewActitity(const domain::models::OperationLog* record) {
  if (record == nullptr) return std::nullopt;
  return Activity{*record, ViewSeconds(record->operation_at)};
}
void to_json(Json& j, const Activity& v) { j = Embed(Json(v.record), Json{{"operation_at", v.operation_at}}); }

std::optional<NotificationRecord> NewNotificationRecord(const domain::models::NotificationRecord* record) {
  if (record == nullptr) return std::nullopt;
  return NotificationRecord{*record, ViewSeconds(record->create_at)};
}
void to_json(Json& j, const NotificationRecord& v) {
  Json record(v.record);
  // The text form is added when the record's JSON doesn't already hold it. It must go in before
  // Embed, so that it stands ahead of create_at.
  if (!record.contains("CreateAt")) record["CreateAt"] = domain::models::TimeJson(v.record.create_at);
  j = Embed(std::move(record), Json{{"create_at", v.create_at}});
}

std::optional<UserWorkspace> NewUserWorkspace(const domain::models::UserWorkspace* record) {
  if (record == nullptr) return std::nullopt;
  return UserWorkspace{*record, ViewSeconds(record->join_at)};
}
// The nested user comes from the record's own JSON, without the view's times; NewWorkspaceMember
// is the form that converts them.
void to_json(Json& j, const UserWorkspace& v) { j = Embed(Json(v.record), Json{{"JoinAt", v.join_at}}); }

// Copies four fields by name instead of embedding the record, so the record's password can't reach
// the JSON.
Administrator NewAdministrator(const domain::models::AuthUser& r) {
  return Administrator{r.id, r.user_name, r.email, r.is_superuser};
}
void to_json(Json& j, const Administrator& v) {
  j = Json{{"id", v.id}, {"user_name", v.user_name}, {"email", v.email}, {"is_superuser", v.is_superuser}};
}

// operate_at is written as given, zero included, so whoever builds the view must pass the form it
// wants shown.
void to_json(Json& j, const UserBlacklist& v) { j = Embed(Json(v.record), Json{{"operate_at", v.operate_at}}); }

// Just "package" is shown as null when absent. The other keys are left out, and an empty receiver
// list counts as absent.
void to_json(Json& j, const RichPackage& v) {
  j = Json{{"package", orNull(v.package)}};
  if (v.sender) j["sender"] = *v.sender;
  if (v.receivers && !v.receivers->empty()) j["receivers"] = *v.receivers;
  if (v.job) j["job"] = *v.job;
}

void to_json(Json& j, const RichFile& v) {
  j = Json{{"file", orNull(v.file)}};
  if (v.sender) j["sender"] = *v.sender;
  if (v.receivers && !v.receivers->empty()) j["receivers"] = *v.receivers;
  if (v.job) j["job"] = *v.job;
}

std::optional<PackageJobV2> NewPackageJobV2(const domain::models::PackageJob* record) {
  std::optional<PackageJob> job = NewPackageJob(record);
  if (!job) return std::nullopt;
  PackageJobV2 v;
  v.job = std::move(*job);
  return v;
}
void to_json(Json& j, const PackageJobV2& v) {
  // v.job is itself an embedded view, so the job's keys come first, ending in finished_size, and
  // these five follow.
  j = Embed(Json(v.job), Json{{"package", orNull(v.package)},
                              {"average_speed", v.average_speed},
                              {"ip_addrs", orNull(v.ip_addrs)},
                              {"sender", v.sender},
                              {"recipients", orNull(v.recipients)}});
}

// The record is a reference, so NewFileJob can't answer null here and the dereference holds.
FileJobV2 NewFileJobV2(const domain::models::FileJob& record) {
  FileJobV2 v;
  v.job = *NewFileJob(&record);
  return v;
}
void to_json(Json& j, const FileJobV2& v) {
  j = Embed(Json(v.job), Json{{"file", orNull(v.file)},
                              {"package", orNull(v.package)},
                              {"workspace", orNull(v.workspace)},
                              {"ip_addrs", orNull(v.ip_addrs)},
                              {"average_speed", v.average_speed},
                              {"sender", v.sender},
                              {"recipients", orNull(v.recipients)}});
}

void to_json(Json& j, const Information& v) {
  j = Json{{"version", v.version}, {"server_name", v.server_name}, {"has_administrator", v.has_administrator}};
}

void to_json(Json& j, const RT& v) {
  j = Json{{"bitrate", v.bitrate},
           {"max_bitrate", v.max_bitrate},
           {"min_bitrate", v.min_bitrate},
           {"rtt_total_bytes", v.rtt_total_bytes},
           {"rtt_total_traffic", v.rtt_total_traffic}};
}
// A missing key reads as 0, so a partial object is accepted. The default doesn't cover a present
// key of the wrong type: a string or null there throws.
void from_json(const Json& j, RT& v) {
  v.bitrate = j.value("bitrate", int64_t{0});
  v.max_bitrate = j.value("max_bitrate", int64_t{0});
  v.min_bitrate = j.value("min_bitrate", int64_t{0});
  v.rtt_total_bytes = j.value("rtt_total_bytes", int64_t{0});
  v.rtt_total_traffic = j.value("rtt_total_traffic", int64_t{0});
}

}  // namespace bll::views
