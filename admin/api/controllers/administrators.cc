// The administrator accounts and the notification records: read the
// request, run the administrator operation for the signed-in
// administrator, answer.
#include "admin/api/controllers/administrators.h"

#include "admin/api/controllers/bind.h"
#include "admin/api/views.h"
#include "bll/backend/administrator_requests.h"
#include "bll/ops/administrators.h"

namespace admin::api::controllers {

// Binds each row to a lambda that reads the request, calls one operation and wraps the outcome in
// a Reply. The operations that change accounts also get Caller(req); the lambdas test no rights
// themselves, they only say who is asking. Caller aborts without a stored administrator, so those
// routes must sit behind the token check. The two lists pass no caller and shape their rows into
// JSON here.
void BindAdministrators(bll::backend::RouteTable& table, const Deps& deps) {
  namespace ops = bll::ops;
  namespace backend = bll::backend;
  using Request = platform::http::Request;
  using Scope = ops::Scope;
  Bind(table, deps, "Administrators", [](bll::UseCases& uc, const Scope&, Request& req) {
    // The callback shapes a successful list. The array is created before the loop, so a page
    // without rows answers "users": [] and not null, and "total" is the list's own figure, not the
    // number of rows sent.
    return Reply::Of(ops::ListAdministrators(uc, backend::ReadAdministratorListRequest(req)), [](const auto& list) {
      msg::Json users = msg::Json::array();
      for (const auto& a : list.rows) users.push_back(msg::NewAdministrator(a));
      return msg::Json{{"total", list.total}, {"users", std::move(users)}};
    });
  });
  // The clock is copied into the lambda, which outlives this call, and is read on each request,
  // not at binding.
  Bind(table, deps, "CreateAdministrators", [now = deps.now](bll::UseCases& uc, const Scope&, Request& req) {
    return Reply(ops::CreateAdministrator(uc, Caller(req), backend::ReadAdministratorFormRequest(req), now()));
  });
  Bind(table, deps, "EditAdministrators", [](bll::UseCases& uc, const Scope&, Request& req) {
    return Reply(ops::EditAdministrator(uc, Caller(req), req.Param("id"), backend::ReadAdministratorEditRequest(req)));
  });
  Bind(table, deps, "DeleteAdministrators", [](bll::UseCases& uc, const Scope&, Request& req) {
    return Reply(ops::DeleteAdministrator(uc, Caller(req), req.Param("id")));
  });
  Bind(table, deps, "Password", [](bll::UseCases& uc, const Scope&, Request& req) {
    // No id is read from the path: the account to change is the caller's own.
    return Reply(ops::ChangeOwnAdministratorPassword(uc, Caller(req), backend::ReadAdministratorPasswordsRequest(req)));
  });
  Bind(table, deps, "EditPassword", [](bll::UseCases& uc, const Scope&, Request& req) {
    // Here the path's id names the account to change and the caller is passed beside it; the body
    // is read by the same reader as for the own password.
    return Reply(ops::SetAdministratorPassword(uc, Caller(req), req.Param("id"),
                                               backend::ReadAdministratorPasswordsRequest(req)));
  });
  Bind(table, deps, "GetNotificationRecord", [](bll::UseCases& uc, const Scope&, Request& req) {
    return Reply::Of(ops::ListNotificationRecords(uc, backend::ReadNotificationRecordListRequest(req)),
                     [](const auto& list) {
                       msg::Json items = msg::Json::array();
                       // The dereference relies on NewNotificationRecord giving a value for a
                       // non-null pointer, and &r is never null.
                       for (const auto& r : list.rows) items.push_back(*msg::NewNotificationRecord(&r));
                       return msg::Json{{"total", list.total}, {"items", std::move(items)}};
                     });
  });
}

}  // namespace admin::api::controllers
