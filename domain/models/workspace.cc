// Fields and answer forms of workspaces and memberships.
#include "domain/models/workspace.h"

namespace domain::models {

// The counts are written as they stand in the record, so statistics that were never filled in are
// answered as zeros. To leave them out, Workspace::stat must be empty instead.
void to_json(Json& j, const WorkspaceStat& r) {
  j = Json{{"members_num", r.members_num},   {"admins_num", r.admins_num}, {"users_num", r.users_num},
           {"packages_num", r.packages_num}, {"files_num", r.files_num},   {"total_size", r.total_size}};
}

// Covers only what is stored in the project table. The creator, statistics and zone are separate
// records, so they have no entry here and are attached by to_json. The segment limit's key is
// "max_segs_num", with a plural the member lacks.
const FieldList<Workspace>& Workspace::Fields() {
  using R = Workspace;
  static const FieldList<R> f{
      F("ID", "id", &R::id),
      F("Name", "name", &R::name),
      F("Description", "description", &R::description),
      F("CreaterID", "creater_id", &R::creater_id),
      F("CreaterName", "creater_name", &R::creater_name),
      F("ZoneID", "zone_id", &R::zone_id),
      F("PkgExpire", "pkg_expire", &R::pkg_expire),
      F("PkgExpireAfterDownload", "pkg_expire_after_download", &R::pkg_expire_after_download),
      F("AllowPkgLevelExpiration", "allow_pkg_level_expiration", &R::allow_pkg_level_expiration),
      F("MaxSegNum", "max_segs_num", &R::max_seg_num),
      F("MinSegSize", "min_seg_size", &R::min_seg_size),
      F("MaxSegSize", "max_seg_size", &R::max_seg_size),
      F("MaxUploadBandwidth", "max_upload_bandwidth", &R::max_upload_bandwidth),
      F("MaxDownloadBandwidth", "max_download_bandwidth", &R::max_download_bandwidth),
      F("SaveMode", "save_mode", &R::save_mode),
      F("PicURL", "pic_url", &R::pic_url),
      F("CompanyID", "company_id", &R::company_id),
      Time("CreateAt", nullptr, &R::create_at),
      Time("UpdateAt", nullptr, &R::update_at),
  };
  return f;
}

void to_json(Json& j, const Workspace& r) {
  j = Json::object();
  AnswerFields(r, Workspace::Fields(), j);
  // Dereferencing an empty optional is undefined, so each part is tested first, and an absent one
  // leaves no key at all. The creator goes through the User overload and so comes without creation
  // and change times.
  if (r.creater) j["creater"] = *r.creater;
  if (r.stat) j["stat"] = *r.stat;
  if (r.zone) j["zone"] = *r.zone;
}

const FieldList<WorkspaceMemberPermission>& WorkspaceMemberPermission::Fields() {
  using R = WorkspaceMemberPermission;
  static const FieldList<R> f{
      F("ID", nullptr, &R::id),
      F("Operation", "operation", &R::operation),
      F("UploadMaxBps", "upload_max_bps", &R::upload_max_bps),
      F("DownloadMaxBps", "download_max_bps", &R::download_max_bps),
      F("IsHide", "is_hide", &R::is_hide),
  };
  return f;
}

void to_json(Json& j, const WorkspaceMemberPermission& r) {
  j = Json::object();
  AnswerFields(r, WorkspaceMemberPermission::Fields(), j);
  // The role belongs to the membership row, ProjectUser::role_id, not to the permission row, so
  // the field list cannot supply it. Whoever loads the permission must copy it in, or the answer
  // says 0.
  j["role"] = r.role;
}

void to_json(Json& j, const WorkspaceMemberSetting& r) {
  // The three lists are vectors, so an empty one is answered as [] and not as null or a missing
  // key.
  j = Json{{"sub_pkg_evts", r.sub_pkg_events}, {"pub_methods", r.pub_methods}, {"emails", r.emails}};
}

// The user id, workspace id and join time are for the code that fills the record and are not
// answered. With none of the four parts present the result is an empty object, {}.
void to_json(Json& j, const UserWorkspace& r) {
  j = Json::object();
  if (r.user) j["user"] = *r.user;
  if (r.workspace) j["workspace"] = *r.workspace;
  if (r.permission) j["permission"] = *r.permission;
  if (r.setting) j["setting"] = *r.setting;
}

// No entry has an answer key, in line with the record having no to_json; the list serves only to
// map the members to their fields.
const FieldList<ProjectUser>& ProjectUser::Fields() {
  using R = ProjectUser;
  static const FieldList<R> f{
      F("ID", nullptr, &R::id),
      F("UserID", nullptr, &R::user_id),
      F("ProjectID", nullptr, &R::project_id),
      F("RoleID", nullptr, &R::role_id),
      F("SettingID", nullptr, &R::setting_id),
      Time("CreateAt", nullptr, &R::create_at),
      Time("UpdateAt", nullptr, &R::update_at),
  };
  return f;
}

}  // namespace domain::models
