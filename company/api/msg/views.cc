// The company back end's own views.
#include "company/api/msg/views.h"

namespace company::msg {
namespace {

using bll::views::Embed;
using bll::views::ViewSeconds;

// Keeps the key and writes null for an empty value, where the workspace's `attach` below leaves
// the key out.
template <class T>
Json orNull(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

// A null record gives nullopt, so callers must check before they dereference. The group starts
// empty even if the record has one.
std::optional<User> NewUser(const domain::models::User* record) {
  if (record == nullptr) return std::nullopt;
  return User{*record, ViewSeconds(record->create_at), ViewSeconds(record->update_at), std::nullopt};
}
void to_json(Json& j, const User& v) {
  Json own{{"create_at", v.create_at}, {"update_at", v.update_at}};
  if (v.security_group) own["security_group"] = *v.security_group;
  Json record(v.record);
  // Any group the record writes is dropped, so the key appears only when the view's own
  // `security_group` is set.
  record.erase("security_group");
  j = Embed(std::move(record), own);
}

Zone NewZone(const domain::models::Zone& record) {
  return Zone{record, ViewSeconds(record.create_at), ViewSeconds(record.update_at)};
}
void to_json(Json& j, const Zone& v) {
  Json record(v.record);
  // The key is still held in `v.record`; this erase is what keeps it out of the answer, so a zone
  // has to be written through this view and not as its record.
  record.erase("secret_key");
  record.erase("stat");
  j = Embed(std::move(record), Json{{"create_at", v.create_at}, {"update_at", v.update_at}});
}

void to_json(Json& j, const Term& v) {
  j = Json{{"account_quota", v.account_quota}, {"expired_at", v.expired_at}, {"error", v.error}};
}

Company NewCompany(const domain::models::Company& record) {
  Company v;
  v.record = record;
  v.expired_at = ViewSeconds(record.expired_at);
  v.create_at = ViewSeconds(record.create_at);
  v.update_at = ViewSeconds(record.update_at);
  // Uses `v.expired_at`, so it must come after that conversion. A quota of 50 and an expiry of
  // 1562313789 give the term {50, 1562313789, ""}.
  v.term = Term{record.account_quota, v.expired_at, ""};
  return v;
}
void to_json(Json& j, const Company& v) {
  // "stat" is not erased here, so the record's own value shows, null included.
  Json record(v.record);
  record.erase("zones");
  record.erase("admin");
  j = Embed(
      std::move(record),
      Json{{"expired_at", v.expired_at}, {"create_at", v.create_at}, {"update_at", v.update_at}, {"term", v.term}});
}

// Takes only the record and the two converted times from the platform's view. The four attachments
// start empty, and a handler that wants one written has to fill it.
std::optional<Workspace> NewWorkspace(const domain::models::Workspace* record) {
  std::optional<bll::views::Workspace> base = bll::views::NewWorkspace(record);
  if (!base) return std::nullopt;
  Workspace v;
  v.record = std::move(base->record);
  v.create_at = base->create_at;
  v.update_at = base->update_at;
  return v;
}
void to_json(Json& j, const Workspace& v) {
  Json record(v.record);
  Json own = Json::object();
  // An empty attachment writes no key at all, the record's neither.
  auto attach = [&](const char* key, const auto& part) {
    record.erase(key);
    if (part) own[key] = *part;
  };
  // The order of these calls is the order of the keys in the answer.
  attach("creater", v.creater);
  attach("stat", v.stat);
  attach("zone", v.zone);
  attach("company", v.company);
  own["create_at"] = v.create_at;
  own["update_at"] = v.update_at;
  j = Embed(std::move(record), own);
}

// An empty platform view, as for a null record, is passed on as nullopt; otherwise its parts are
// moved over, rule details included.
std::optional<SecurityGroup> NewSecurityGroup(const domain::models::SecurityGroup* record) {
  std::optional<bll::views::SecurityGroup> base = bll::views::NewSecurityGroup(record);
  if (!base) return std::nullopt;
  return SecurityGroup{std::move(base->record), base->create_at, base->update_at, std::move(base->details)};
}
void to_json(Json& j, const SecurityGroup& v) {
  // The record's own "company" stays where the record writes it.
  j = Embed(Json(v.record),
            Json{{"create_at", v.create_at}, {"update_at", v.update_at}, {"details", orNull(v.details)}});
}

std::optional<PackageJobV2> NewPackageJobV2(const domain::models::PackageJob* record) {
  std::optional<bll::views::PackageJobV2> base = bll::views::NewPackageJobV2(record);
  if (!base) return std::nullopt;
  // The workspace starts empty and is written as null until a handler sets it.
  return PackageJobV2{std::move(*base), std::nullopt};
}
void to_json(Json& j, const PackageJobV2& v) {
  Json base(v.base);
  // Rebuilt key by key, because adding "workspace" to the finished object would put it last and
  // not right after "package".
  j = Json::object();
  for (auto& [key, value] : base.items()) {
    // A workspace from the platform's view is skipped, so the key is written once, from this
    // view's own field.
    if (key == "workspace") continue;
    j[key] = value;
    // The key hangs on "package": a base without that key would get no "workspace" either.
    if (key == "package") j["workspace"] = orNull(v.workspace);
  }
}

}  // namespace company::msg
