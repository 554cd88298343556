// JSON form of the management service's records.
#include "transfer/msg/manage.h"

#include "transfer/msg/json_fields.h"

namespace transfer::msg {

using json_fields::Get;
using nlohmann::json;

// Assigns a whole new object, so anything j held before is dropped. Empty strings are written as
// well, which means the keys are present in every encoded zone.
void to_json(json& j, const ZoneA& v) {
  j = json{
      {"id", v.id}, {"name", v.name}, {"host", v.host}, {"description", v.description}, {"secret_key", v.secret_key}};
}

// Fields are read one by one straight into v. If a later key has the wrong type, the exception
// leaves the earlier fields already overwritten; unknown keys are ignored.
void from_json(const json& j, ZoneA& v) {
  json_fields::RequireObject(j, "zone");
  if (j.is_null()) return;
  Get(j, "id", &v.id);
  Get(j, "name", &v.name);
  Get(j, "host", &v.host);
  Get(j, "description", &v.description);
  Get(j, "secret_key", &v.secret_key);
}

// Also used for the nested "creater" of a Project: OrNull builds a json from the UserInfo, and the
// library finds this overload through the argument's namespace.
void to_json(json& j, const UserInfo& v) { j = json{{"id", v.id}, {"name", v.name}, {"pic_url", v.pic_url}}; }

void from_json(const json& j, UserInfo& v) {
  json_fields::RequireObject(j, "user");
  if (j.is_null()) return;
  Get(j, "id", &v.id);
  Get(j, "name", &v.name);
  Get(j, "pic_url", &v.pic_url);
}

void to_json(json& j, const ProjectStat& v) {
  j = json{{"members_num", v.members_num},   {"admins_num", v.admins_num}, {"users_num", v.users_num},
           {"packages_num", v.packages_num}, {"files_num", v.files_num},   {"total_size", v.total_size}};
}

// The type of each field selects the Get overload and with it the accepted range. A files_num of
// 3000000000 does not fit an int and throws, while the same number is fine for total_size, which
// in turn refuses negative values.
void from_json(const json& j, ProjectStat& v) {
  json_fields::RequireObject(j, "project stat");
  if (j.is_null()) return;
  Get(j, "members_num", &v.members_num);
  Get(j, "admins_num", &v.admins_num);
  Get(j, "users_num", &v.users_num);
  Get(j, "packages_num", &v.packages_num);
  Get(j, "files_num", &v.files_num);
  Get(j, "total_size", &v.total_size);
}

// Two keys differ from their field names, "all_pkg_level_expiration" and "max_segs_num". Keys must
// match those in from_json letter for letter, because a mismatch raises no error: the field would
// just keep its old value. An absent creater or stat is written as null rather than left out, and
// decoding that null leaves the optional as it was.
void to_json(json& j, const Project& v) {
  j = json{{"id", v.id},
           {"name", v.name},
           {"description", v.description},
           {"zone_id", v.zone_id},
           {"zone_name", v.zone_name},
           {"pkg_expire", v.pkg_expire},
           {"pkg_expire_after_download", v.pkg_expire_after_download},
           {"all_pkg_level_expiration", v.allow_pkg_level_expiration},
           {"max_segs_num", v.max_seg_num},
           {"min_seg_size", v.min_seg_size},
           {"max_seg_size", v.max_seg_size},
           {"max_upload_bandwidth", v.max_upload_bandwidth},
           {"max_download_bandwidth", v.max_download_bandwidth},
           {"save_mode", v.save_mode},
           {"creater", json_fields::OrNull(v.creater)},
           {"create_at", v.create_at},
           {"stat", json_fields::OrNull(v.stat)},
           {"company_id", v.company_id}};
}

// Decoding into a Project that already holds data works as an overlay: only keys that are present
// and not null replace fields. Start from a fresh Project when old values must not show through.
void from_json(const json& j, Project& v) {
  json_fields::RequireObject(j, "project");
  if (j.is_null()) return;
  Get(j, "id", &v.id);
  Get(j, "name", &v.name);
  Get(j, "description", &v.description);
  Get(j, "zone_id", &v.zone_id);
  Get(j, "zone_name", &v.zone_name);
  Get(j, "pkg_expire", &v.pkg_expire);
  Get(j, "pkg_expire_after_download", &v.pkg_expire_after_download);
  // Needs a JSON true or false; the number 1 is refused.
  Get(j, "all_pkg_level_expiration", &v.allow_pkg_level_expiration);
  Get(j, "max_segs_num", &v.max_seg_num);
  Get(j, "min_seg_size", &v.min_seg_size);
  Get(j, "max_seg_size", &v.max_seg_size);
  Get(j, "max_upload_bandwidth", &v.max_upload_bandwidth);
  Get(j, "max_download_bandwidth", &v.max_download_bandwidth);
  Get(j, "save_mode", &v.save_mode);
  // A nested record is decoded into a new UserInfo and then replaces the old one, so it is not
  // merged. With {"creater":{"id":"7"}} the name and pic_url end up empty even if v.creater had
  // them.
  json_fields::GetRecord(j, "creater", &v.creater);
  Get(j, "create_at", &v.create_at);
  // An empty object {} still makes stat present, with its counts at 0; only a missing key or null
  // leaves it as it was.
  json_fields::GetRecord(j, "stat", &v.stat);
  Get(j, "company_id", &v.company_id);
}

void to_json(json& j, const UserInfoEx& v) {
  j = json{{"id", v.id},
           {"name", v.name},
           {"language", v.language},
           {"time_zone", v.timezone},
           {"email", v.email},
           {"mobile_phone", v.mobile_phone},
           {"company_id", v.company_id},
           {"product_code", v.product_code},
           {"pic_url", v.pic_url}};
}

// Reports a wrong JSON type under the same record name, "user", as UserInfo does, so the error
// text alone does not tell which of the two was being read.
void from_json(const json& j, UserInfoEx& v) {
  json_fields::RequireObject(j, "user");
  if (j.is_null()) return;
  Get(j, "id", &v.id);
  Get(j, "name", &v.name);
  Get(j, "language", &v.language);
  // The key has an underscore that the field lacks. It must be a JSON integer: the text "8"
  // throws.
  Get(j, "time_zone", &v.timezone);
  Get(j, "email", &v.email);
  Get(j, "mobile_phone", &v.mobile_phone);
  Get(j, "company_id", &v.company_id);
  Get(j, "product_code", &v.product_code);
  Get(j, "pic_url", &v.pic_url);
}

// The role's key is spelled "rold_id" here and in from_json. Changing it on one side only would
// decode without an error and leave role_id at its earlier value, 0 in a new record.
void to_json(json& j, const ProjectPermission& v) {
  j = json{{"rold_id", v.role_id},
           {"operation", v.operation},
           {"upload_max_bps", v.upload_max_bps},
           {"download_max_bps", v.download_max_bps}};
}

void from_json(const json& j, ProjectPermission& v) {
  json_fields::RequireObject(j, "permission");
  if (j.is_null()) return;
  Get(j, "rold_id", &v.role_id);
  Get(j, "operation", &v.operation);
  Get(j, "upload_max_bps", &v.upload_max_bps);
  Get(j, "download_max_bps", &v.download_max_bps);
}

// The two members show emptiness differently: an absent permission becomes null, an empty
// role_detail becomes [].
void to_json(json& j, const GetProjectPermissionRsp& v) {
  j = json{{"permission", json_fields::OrNull(v.permission)}, {"role_detail", v.role_detail}};
}

void from_json(const json& j, GetProjectPermissionRsp& v) {
  json_fields::RequireObject(j, "permission answer");
  if (j.is_null()) return;
  json_fields::GetRecord(j, "permission", &v.permission);
  Get(j, "role_detail", &v.role_detail);
}

// The double braces matter: the inner pair is one key with its value, which the library turns into
// the object {"ret":0} instead of an array.
void to_json(json& j, const AuthRsp& v) { j = json{{"ret", v.ret}}; }

// An object without "ret" is accepted and leaves the field unchanged, so a ret of 0 does not prove
// that the peer sent one.
void from_json(const json& j, AuthRsp& v) {
  json_fields::RequireObject(j, "auth answer");
  if (j.is_null()) return;
  Get(j, "ret", &v.ret);
}

void to_json(json& j, const KeepaliveReq& v) { j = json{{"user_id", v.user_id}}; }

// A missing user_id is not an error here; it stays empty in a new record, and a caller that needs
// it has to check.
void from_json(const json& j, KeepaliveReq& v) {
  json_fields::RequireObject(j, "keepalive");
  if (j.is_null()) return;
  Get(j, "user_id", &v.user_id);
}

}  // namespace transfer::msg
