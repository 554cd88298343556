// Fields and answer forms of companies.
#include "domain/models/company.h"

namespace domain::models {

// Builds the JSON answers for companies, their figures, members and zones. Stored records go
// through a field list and AnswerFields, while pure figures are written key by key. CompanyInfo
// and CompanyMember reuse the form of their base record and then set some times as plain numbers,
// so a change to the base form shows up in theirs too.
void to_json(Json& j, const CompanyStat& r) {
  j = Json{{"members_cnt", r.members_cnt}, {"workspaces_cnt", r.workspaces_cnt}, {"packages_cnt", r.packages_cnt}};
}

const FieldList<Company>& Company::Fields() {
  using R = Company;
  // The two row times are answered as "create" and "update", not under their member names.
  static const FieldList<R> f{
      F("ID", "id", &R::id),
      F("Name", "name", &R::name),
      F("ShortName", "short_name", &R::short_name),
      F("PicUrl", "pic_url", &R::pic_url),
      F("Description", "description", &R::description),
      F("StorageQuota", "storage_quota", &R::storage_quota),
      F("AccountQuota", "account_quota", &R::account_quota),
      Time("ExpiredAt", "expired_at", &R::expired_at),
      Time("CreateAt", "create", &R::create_at),
      Time("UpdateAt", "update", &R::update_at),
  };
  return f;
}

void to_json(Json& j, const Company& r) {
  j = Json::object();
  AnswerFields(r, Company::Fields(), j);
  j["stat"] = r.stat ? Json(*r.stat) : Json(nullptr);
}

// An expired_at of 0 is answered as null by the Company form but as 0 here.
void to_json(Json& j, const CompanyInfo& r) {
  // The cast selects the Company overload; without it this function would call itself without end.
  to_json(j, static_cast<const Company&>(r));
  j["expired_at"] = r.expired_at;  // replaces the date-time, in its place
}

void to_json(Json& j, const CompanyTotals& r) {
  j = Json{{"users_count", r.user_count},        {"workspaces_count", r.workspaces_count},
           {"packages_count", r.packages_count}, {"files_count", r.files_count},
           {"files_size", r.files_size},         {"zones_count", r.zones_count},
           {"upload_traffic", r.upload_traffic}, {"download_traffic", r.download_traffic},
           {"storage_size", r.storage_size}};
}

void to_json(Json& j, const StatTraffic& r) {
  j = Json{{"upload_traffic", r.upload_traffic}, {"download_traffic", r.download_traffic}, {"timestamp", r.dt}};
}

void to_json(Json& j, const CompanyMember& r) {
  // As with CompanyInfo, the cast keeps the call from recursing. It has to come first, because the
  // two assignments below must win over any times the User form wrote.
  to_json(j, static_cast<const User&>(r));
  j["create_at"] = r.create_at;
  j["update_at"] = r.update_at;
}

const FieldList<CompanyZone>& CompanyZone::Fields() {
  using R = CompanyZone;
  static const FieldList<R> f{
      F("CompanyID", "CompanyID", &R::company_id),
      F("ZoneID", "ZoneID", &R::zone_id),
      Time("CreateAt", "CreateAt", &R::create_at),
  };
  return f;
}

void to_json(Json& j, const CompanyZone& r) {
  j = Json::object();
  AnswerFields(r, CompanyZone::Fields(), j);
}

}  // namespace domain::models
