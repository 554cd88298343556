// User handlers: read the request, run the user operation with the
// platform's scope, answer the user view.
#include "admin/api/controllers/users.h"

#include "admin/api/msg/views.h"
#include "bll/backend/answer.h"
#include "bll/backend/user_bodies.h"
#include "bll/ops/users.h"

namespace admin::api::controllers {

namespace ops = bll::ops;
using bll::backend::AnswerError;
using bll::backend::AnswerJson;
using platform::http::Request;
using platform::http::Response;

namespace {

msg::Json userView(const ops::ListedUser& l) {
  msg::User v = *msg::NewUser(&l.user);
  v.security_group = l.group;
  return v;
}

}  // namespace

void BindUsers(bll::backend::RouteTable& table, const Deps& deps) {
  bll::UseCases* uc = &deps.domain->Cases();
  const ops::Scope scope = ops::PlatformScope("admin");

  table.BindOrDie("GetUsers", [uc, scope](Request& req, Response& res) {
    auto r = bll::backend::ReadUserList(req);
    if (auto* e = std::get_if<bll::Error>(&r)) return AnswerError(res, *e);
    auto page = ops::ListUsers(*uc, scope, std::get<ops::UserListRequest>(r));
    if (auto* e = std::get_if<bll::Error>(&page)) return AnswerError(res, *e);
    msg::Json users = msg::Json::array();
    for (const auto& l : std::get<ops::UserPage>(page).users) users.push_back(userView(l));
    AnswerJson(res, 200, msg::Json{{"total", std::get<ops::UserPage>(page).total}, {"users", std::move(users)}});
  });

  table.BindOrDie("CreateUser", [uc, scope](Request& req, Response& res) {
    auto made = ops::CreateUser(*uc, scope, bll::backend::BindCreateUser(req));
    if (auto* e = std::get_if<bll::Error>(&made)) return AnswerError(res, *e);
    AnswerJson(res, 200, userView(ops::ListedUser{std::get<domain::models::User>(made), std::nullopt}));
  });

  table.BindOrDie("GetUser", [uc, scope](Request& req, Response& res) {
    auto got = ops::GetUser(*uc, scope, req.Param("id"), false);
    if (auto* e = std::get_if<bll::Error>(&got)) return AnswerError(res, *e);
    AnswerJson(res, 200, userView(std::get<ops::ListedUser>(got)));
  });

  table.BindOrDie("EditUser", [uc, scope](Request& req, Response& res) {
    if (auto e = ops::EditUser(*uc, scope, req.Param("id"), bll::backend::BindEditUser(req))) {
      return AnswerError(res, *e);
    }
    res.SetStatus(200);
  });

  table.BindOrDie("EditUserPassword", [uc, scope](Request& req, Response& res) {
    if (auto e = ops::EditUserPassword(*uc, scope, req.Param("id"), bll::backend::BindPassword(req))) {
      return AnswerError(res, *e);
    }
    res.SetStatus(200);
  });
}

}  // namespace admin::api::controllers
