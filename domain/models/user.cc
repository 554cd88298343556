// Fields and answer forms of users.
#include "domain/models/user.h"

namespace domain::models {

// The password is listed through Secret, which takes no answer key, and both times have nullptr,
// so UserInfo has to add the times itself.
const FieldList<User>& User::Fields() {
  using R = User;
  static const FieldList<R> f{
      F("ID", "id", &R::id),
      F("UserName", "username", &R::user_name),
      F("ProductCode", "product_code", &R::product_code),
      F("Language", "language", &R::language),
      F("TimeZone", "time_zone", &R::time_zone),
      F("Email", "email", &R::email),
      F("PhoneNumber", "phone_number", &R::phone_number),
      F("PicURL", "pic_url", &R::pic_url),
      F("Account", "account", &R::account),
      F("Role", "role", &R::role),
      F("CompanyRole", "company_role", &R::company_role),
      F("SecurityGroupID", "sg_id", &R::security_group_id),
      Secret("Password", &R::password),
      F("CompanyID", "company_id", &R::company_id),
      F("Company", "company", &R::company),
      Time("CreateAt", nullptr, &R::create_at),
      Time("UpdateAt", nullptr, &R::update_at),
      F("Online", "online", &R::online),
  };
  return f;
}

void to_json(Json& j, const User& r) {
  j = Json::object();
  AnswerFields(r, User::Fields(), j);
  // Set apart from the field list because it is not stored. It defaults to false, so a user whose
  // flag was never filled in looks the same as one not on the blacklist.
  j["in_blacklist"] = r.is_in_blacklist;
}

void to_json(Json& j, const UserInfo& r) {
  // The cast picks the User overload; without it this function would call itself forever. It must
  // come first, since that overload replaces j with a new object and would wipe out the times.
  to_json(j, static_cast<const User&>(r));
  j["create_at"] = r.create_at;
  j["update_at"] = r.update_at;
}

}  // namespace domain::models
