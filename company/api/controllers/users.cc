// User handlers: the permission test first, then the request is read and
// the user operation run with the caller's scope.
#include "company/api/controllers/users.h"

#include "bll/backend/answer.h"
#include "bll/backend/params.h"
#include "bll/backend/user_bodies.h"
#include "bll/ops/users.h"
#include "company/api/controllers/caller_scope.h"
#include "company/api/msg/errors.h"
#include "company/api/msg/views.h"

namespace company::api::controllers {

namespace ops = bll::ops;
using bll::backend::AnswerJson;
using company::msg::Answer;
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
  table.BindOrDie(
      "GetUsers", Scoped(deps.domain, [](bll::UseCases& uc, const ops::Scope& scope, Request& req, Response& res) {
        auto r = bll::backend::ReadUserList(req);
        if (auto* e = std::get_if<msg::Error>(&r)) return Answer(res, *e);
        auto page = ops::ListUsers(uc, scope, std::get<ops::UserListRequest>(r));
        if (auto* e = std::get_if<msg::Error>(&page)) return Answer(res, *e);
        msg::Json users = msg::Json::array();
        for (const auto& l : std::get<ops::UserPage>(page).users) users.push_back(userView(l));
        AnswerJson(res, 200, msg::Json{{"total", std::get<ops::UserPage>(page).total}, {"users", std::move(users)}});
      }));

  table.BindOrDie("CreateUser",
                  Scoped(deps.domain, [](bll::UseCases& uc, const ops::Scope& scope, Request& req, Response& res) {
                    auto made = ops::CreateUser(uc, scope, bll::backend::BindCreateUser(req));
                    if (auto* e = std::get_if<msg::Error>(&made)) return Answer(res, *e);
                    AnswerJson(res, 200, userView(ops::ListedUser{std::get<domain::models::User>(made), std::nullopt}));
                  }));

  table.BindOrDie("GetUser",
                  Scoped(deps.domain, [](bll::UseCases& uc, const ops::Scope& scope, Request& req, Response& res) {
                    bool with_online = bll::backend::GetBoolean(req.Query("with_online"));
                    auto got = ops::GetUser(uc, scope, req.Param("id"), with_online);
                    if (auto* e = std::get_if<msg::Error>(&got)) return Answer(res, *e);
                    AnswerJson(res, 200, userView(std::get<ops::ListedUser>(got)));
                  }));

  table.BindOrDie("EditUser",
                  Scoped(deps.domain, [](bll::UseCases& uc, const ops::Scope& scope, Request& req, Response& res) {
                    if (auto e = ops::EditUser(uc, scope, req.Param("id"), bll::backend::BindEditUser(req))) {
                      return Answer(res, *e);
                    }
                    res.SetStatus(200);
                  }));

  table.BindOrDie("EditUserPassword",
                  Scoped(deps.domain, [](bll::UseCases& uc, const ops::Scope& scope, Request& req, Response& res) {
                    if (auto e = ops::EditUserPassword(uc, scope, req.Param("id"), bll::backend::BindPassword(req))) {
                      return Answer(res, *e);
                    }
                    res.SetStatus(200);
                  }));
}

}  // namespace company::api::controllers
