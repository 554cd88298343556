// Reading the administrator bodies.
#include "bll/backend/administrator_requests.h"

#include <tuple>

#include "bll/backend/bind.h"
#include "bll/backend/params.h"

namespace bll::backend {
namespace {

// The body's text members `fields`, in order, or the first refusal.
template <class T, class Field>
bll::Outcome<T> readTexts(const platform::http::Request& req, T out,
                          std::initializer_list<std::pair<const char*, Field T::*>> fields) {
  auto body = BindJsonObject(req);
  if (!body.ok()) return body.error();
  // The order of `fields` decides which refusal is answered: when username and email are both
  // numbers, the error names username.
  for (const auto& [key, member] : fields) {
    // The type of the member picks the ReadField overload. A key that is absent or null is no
    // error and leaves the member as it was in `out`.
    if (auto e = ReadField(body.value(), key, &(out.*member))) return *e;
  }
  return out;
}

// The page into `q`; the paging error, if any, for the operation.
std::optional<bll::Error> readAdminPage(const platform::http::Request& req, domain::repos::Query* q) {
  auto paging = GetPagination(req);
  // Without a pagination, `q` keeps the limit and offset it came with.
  if (paging.pagination) std::tie(q->limit, q->offset) = paging.pagination->LimitOffset();
  return paging.error;
}

}  // namespace

bll::Outcome<ops::AdministratorForm> ReadAdministratorFormRequest(const platform::http::Request& req) {
  using F = ops::AdministratorForm;
  // The template arguments are spelled out because Field cannot be deduced from a nested braced
  // list.
  return readTexts<F, std::string>(req, F{},
                                   {{"username", &F::username}, {"password", &F::password}, {"email", &F::email}});
}

bll::Outcome<ops::AdministratorEdit> ReadAdministratorEditRequest(const platform::http::Request& req) {
  using E = ops::AdministratorEdit;
  // Optional members let the operation tell a key that was not sent, or sent as null, from an
  // empty text.
  return readTexts<E, std::optional<std::string>>(req, E{}, {{"username", &E::username}, {"email", &E::email}});
}

bll::Outcome<ops::AdministratorPasswords> ReadAdministratorPasswordsRequest(const platform::http::Request& req) {
  using P = ops::AdministratorPasswords;
  // The two new passwords are passed on as sent; they are not compared here.
  return readTexts<P, std::string>(
      req, P{},
      {{"old_password", &P::old_password}, {"new_password", &P::new_password}, {"new_password2", &P::new_password2}});
}

ops::AdministratorListRequest ReadAdministratorListRequest(const platform::http::Request& req) {
  ops::AdministratorListRequest ask;
  ask.paging_error = readAdminPage(req, &ask.query);
  return ask;
}

ops::NotificationRecordListRequest ReadNotificationRecordListRequest(const platform::http::Request& req) {
  ops::NotificationRecordListRequest ask;
  // A paging error does not end the reading, so order_by is filled in either way.
  ask.paging_error = readAdminPage(req, &ask.query);
  ask.order_by = req.Query("order_by");
  return ask;
}

}  // namespace bll::backend
