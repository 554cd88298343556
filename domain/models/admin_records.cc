// Fields and answer forms of administrators, mail records and the blacklist.
#include "domain/models/admin_records.h"

namespace domain::models {

// Lists the stored fields of three administration records and turns the records into JSON. Two of
// the to_json functions walk their list through AnswerFields, so those answer keys are set in the
// list, while the blacklist answer is written by hand. A list is built on the first call to its
// Fields and shared from then on.
const FieldList<AuthUser>& AuthUser::Fields() {
  using R = AuthUser;
  // Entries with a null key stay out of answers but are still kept in the copy form; the password,
  // being a secret, goes into neither.
  static const FieldList<R> f{
      F("ID", "id", &R::id),
      Secret("Password", &R::password),
      Time("LastLogin", nullptr, &R::last_login),
      F("IsSuperuser", "is_superuser", &R::is_superuser),
      F("UserName", "username", &R::user_name),
      F("FirstName", nullptr, &R::first_name),
      F("LastName", nullptr, &R::last_name),
      F("Email", "email", &R::email),
      F("IsStaff", "is_staff", &R::is_staff),
      F("IsActive", "is_active", &R::is_active),
      Time("DateJoined", nullptr, &R::date_joined),
  };
  return f;
}

void to_json(Json& j, const AuthUser& r) {
  j = Json::object();
  AnswerFields(r, AuthUser::Fields(), j);
}

const FieldList<NotificationRecord>& NotificationRecord::Fields() {
  using R = NotificationRecord;
  static const FieldList<R> f{
      F("ID", "id", &R::id),
      F("Title", "title", &R::title),
      F("Send", "send", &R::send),
      F("Receiver", "receiver", &R::receiver),
      F("State", "state", &R::state),
      F("Details", "details", &R::details),
      Time("CreateAt", "CreateAt", &R::create_at),
  };
  return f;
}

void to_json(Json& j, const NotificationRecord& r) {
  j = Json::object();
  AnswerFields(r, NotificationRecord::Fields(), j);
}

const FieldList<Blacklist>& Blacklist::Fields() {
  using R = Blacklist;
  static const FieldList<R> f{
      F("ID", nullptr, &R::id),
      F("UserID", "user_id", &R::user_id),
      Time("OperateAt", nullptr, &R::operate_at),
      F("OperateID", "operate_id", &R::operate_id),
  };
  return f;
}

// The field list is not consulted here, so a new field is answered only once it gets its own line
// below.
void to_json(Json& j, const Blacklist& r) {
  j = Json::object();
  j["user_id"] = r.user_id;
  j["user"] = r.user_info ? Json(*r.user_info) : Json(nullptr);
  // operated_at must be filled from operate_at beforehand, or the answer is 0. 1714552200 is
  // answered as that number, not as "2024-05-01T08:30:00Z".
  j["operate_at"] = r.operated_at;
  j["operate_id"] = r.operate_id;
  j["company"] = r.company ? Json(*r.company) : Json(nullptr);
}

}  // namespace domain::models
