// Fields and answer forms of security groups.
#include "domain/models/security_group.h"

namespace domain::models {

// Lists the stored fields of security groups and their rules and builds their answers. A group's
// answer starts from its field list and then gains the nested rules and company, which callers
// fill in separately because they are not stored with the group.
const FieldList<SecurityGroupDetail>& SecurityGroupDetail::Fields() {
  using R = SecurityGroupDetail;
  static const FieldList<R> f{
      F("ID", "id", &R::id),
      F("SGID", nullptr, &R::sg_id),
      F("SGDetail", "sg_detail", &R::sg_detail),
      F("Type", "type", &R::type),
      F("Description", "description", &R::description),
      Time("CreateAt", nullptr, &R::create_at),
      Time("UpdateAt", nullptr, &R::update_at),
  };
  return f;
}

void to_json(Json& j, const SecurityGroupDetail& r) {
  j = Json::object();
  AnswerFields(r, SecurityGroupDetail::Fields(), j);
}

const FieldList<SecurityGroup>& SecurityGroup::Fields() {
  using R = SecurityGroup;
  // The public sg_id takes the answer key "id", so the database id must keep a null key or both
  // would write to the same place.
  static const FieldList<R> f{
      F("ID", nullptr, &R::id),
      F("SGID", "id", &R::sg_id),
      F("Name", "name", &R::name),
      F("Description", "description", &R::description),
      F("CompanyID", "company_id", &R::company_id),
      Time("CreateAt", nullptr, &R::create_at),
      Time("UpdateAt", nullptr, &R::update_at),
  };
  return f;
}

void to_json(Json& j, const SecurityGroup& r) {
  j = Json::object();
  AnswerFields(r, SecurityGroup::Fields(), j);
  // Each rule is converted by the to_json above. Readers must accept a missing "details" key,
  // since an empty list is not answered as [].
  if (!r.details.empty()) j["details"] = r.details;
  j["company"] = r.company ? Json(*r.company) : Json(nullptr);
}

}  // namespace domain::models
