// User handlers: read the request, run the user operation with the
// platform's scope, answer the user view.
#include "admin/api/controllers/users.h"

#include "admin/api/controllers/bind.h"
#include "admin/api/msg/views.h"
#include "bll/backend/user_requests.h"
#include "bll/ops/users.h"

namespace admin::api::controllers {

namespace ops = bll::ops;
namespace backend = bll::backend;
using platform::http::Request;

namespace {

msg::Json userView(const ops::ListedUser& l) {
  msg::User v = *msg::NewUser(&l.user);
  v.security_group = l.group;
  return v;
}

}  // namespace

void BindUsers(bll::backend::RouteTable& table, const Deps& deps) {
  Bind(table, deps, "GetUsers", [](bll::UseCases& uc, const ops::Scope& scope, Request& req) -> Reply {
    auto r = backend::ReadUserListRequest(req);
    if (auto* e = std::get_if<bll::Error>(&r)) return *e;
    return Reply::Of(ops::ListUsers(uc, scope, std::get<ops::UserListRequest>(r)), [](const ops::UserPage& page) {
      msg::Json users = msg::Json::array();
      for (const auto& l : page.users) users.push_back(userView(l));
      return msg::Json{{"total", page.total}, {"users", std::move(users)}};
    });
  });
  Bind(table, deps, "CreateUser", [](bll::UseCases& uc, const ops::Scope& scope, Request& req) {
    return Reply::Of(ops::CreateUser(uc, scope, backend::BindCreateUserRequest(req)),
                     [](const domain::models::User& u) {
                       return userView(ops::ListedUser{u, std::nullopt});
                     });
  });
  Bind(table, deps, "GetUser", [](bll::UseCases& uc, const ops::Scope& scope, Request& req) {
    return Reply::Of(ops::GetUser(uc, scope, req.Param("id"), false), userView);
  });
  Bind(table, deps, "EditUser", [](bll::UseCases& uc, const ops::Scope& scope, Request& req) {
    return Reply(ops::EditUser(uc, scope, req.Param("id"), backend::BindEditUserRequest(req)));
  });
  Bind(table, deps, "EditUserPassword", [](bll::UseCases& uc, const ops::Scope& scope, Request& req) {
    return Reply(ops::EditUserPassword(uc, scope, req.Param("id"), backend::BindPasswordRequest(req)));
  });
}

}  // namespace admin::api::controllers
