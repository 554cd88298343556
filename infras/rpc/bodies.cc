// The outward bodies.
#include "infras/rpc/bodies.h"

namespace infras::rpc {
namespace {

// Turns request structs and domain models into the JSON bodies sent to other services, and reads
// user status entries back out of answers. The to_json and from_json overloads are called by
// nlohmann::json itself, for example when a client writes Json body = req, so their signatures
// must keep the form the library looks for. The Body functions start from a model's own JSON form
// or build an object, and then adjust what the receiver wants differently. Unset optionals pass
// through this helper and become null, so their keys stay in the body.
template <class T>
Json opt(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

// The keys are wire names and differ from a member name in one place: user_name goes out as
// "username". ManageRPC::CreateUser adds two more spellings on top of this object.
void to_json(Json& j, const CreateUserReq& r) {
  j = Json{{"user_id", r.user_id},   {"username", r.user_name},        {"email", r.email},
           {"account", r.account},   {"phone_number", r.phone_number}, {"pic_url", r.pic_url},
           {"role", r.role},         {"company_role", r.company_role}, {"sg_id", r.sg_id},
           {"password", r.password}, {"company_id", r.company_id}};
}

// An edit that sets only email still carries all ten keys, nine of them null.
void to_json(Json& j, const EditUser& r) {
  j = Json{{"account", opt(r.account)},
           {"username", opt(r.user_name)},
           {"email", opt(r.email)},
           {"language", opt(r.language)},
           {"company", opt(r.company)},
           {"company_id", opt(r.company_id)},
           {"phone_number", opt(r.phone_number)},
           {"role", opt(r.role)},
           {"company_role", opt(r.company_role)},
           {"sg_id", opt(r.sg_id)}};
}

void to_json(Json& j, const EditServerConfig& r) {
  j = Json{{"version", opt(r.version)},
           {"compatibility_s", opt(r.compatibility_s)},
           {"compatibility_e", opt(r.compatibility_e)},
           {"max_available_traffic", opt(r.max_available_traffic)},
           {"zerin_manager_code", opt(r.zerin_manager_code)},
           {"max_upload_bps", opt(r.max_upload_bps)},
           {"max_download_bps", opt(r.max_download_bps)},
           {"project_max_segs_num", opt(r.project_max_segs_num)},
           {"project_min_seg_size", opt(r.project_min_seg_size)},
           {"project_max_seg_size", opt(r.project_max_seg_size)},
           {"calcu_traffic_interval", opt(r.calcu_traffic_interval)},
           {"package_expire", opt(r.package_expire)},
           {"package_delete_expire", opt(r.package_delete_expire)},
           {"system_start_dt", opt(r.system_start_dt)},
           {"overdraw_n", opt(r.overdraw_n)},
           {"size_n", opt(r.size_n)},
           {"security_group", opt(r.security_group)},
           {"server_name", opt(r.server_name)},
           {"hostname", opt(r.host_name)}};
}

// Throws when j is no object, or when "user_id" is missing or not a string. The two flags fall
// back to false only when their key is absent; a null or other non-boolean value throws as well.
// GetUsersStatus catches these.
void from_json(const nlohmann::json& j, UserStatus& r) {
  r.user_id = j.at("user_id").get<std::string>();
  r.login_status = j.value("login_status", false);
  r.app_status = j.value("app_status", false);
}

Json WorkspaceBody(const domain::models::Workspace& w, const std::string& user_id) {
  Json j = w;
  // Overwrites the value that the model's own conversion wrote, so this must come after Json j =
  // w.
  j["allow_pkg_level_expiration"] = w.allow_pkg_level_expiration ? 1 : 0;
  j["user_id"] = user_id;
  return j;
}

Json ZoneBody(const domain::models::Zone& z) {
  // The answer form leaves the secret out; the management service needs it.
  return Json{{"id", z.id},
              {"name", z.name},
              {"host", z.host},
              {"description", z.description},
              {"secret_key", z.secret_key},
              {"type", z.type},
              {"zone_type", z.type}};
}

Json PermissionBody(const std::string& user_id, const std::optional<domain::models::WorkspaceMemberPermission>& p) {
  // Null stands until a permission is given, so the key is present either way.
  Json j{{"user_id", user_id}, {"permission", nullptr}};
  if (p) {
    Json perm = *p;
    perm["is_hide"] = p->is_hide ? 1 : 0;
    j["permission"] = perm;
  }
  return j;
}

}  // namespace infras::rpc
