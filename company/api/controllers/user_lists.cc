// A company user's workspaces and activities, with the caller's scope.
#include "company/api/controllers/user_lists.h"

#include "bll/backend/answer.h"
#include "bll/backend/user_list_params.h"
#include "bll/ops/user_lists.h"
#include "company/api/controllers/caller_scope.h"
#include "company/api/msg/errors.h"
#include "company/api/msg/views.h"

namespace company::api::controllers {

namespace {

using platform::http::Request;
using platform::http::Response;
namespace ops = bll::ops;
using bll::Error;

}  // namespace

void BindUserLists(bll::backend::RouteTable& table, const Deps& deps) {
  bll::backend::Domain* d = deps.domain;

  table.BindOrDie("GetUserWorkspaces", Scoped(d, [](bll::UseCases& uc, const ops::Scope& scope, Request& req,
                                                    Response& res) {
    auto list = ops::ListUserWorkspaces(uc, scope, req.Param("id"), bll::backend::UserWorkspacesQuery(req));
    if (auto* e = std::get_if<Error>(&list)) return msg::Answer(res, *e);
    msg::Json items = msg::Json::array();
    for (const auto& m : std::get<ops::UserWorkspaceList>(list).items) items.push_back(*msg::NewUserWorkspace(&m));
    bll::backend::AnswerJson(res, msg::Json{{"total", std::get<ops::UserWorkspaceList>(list).total}, {"workspaces", items}});
  }));

  table.BindOrDie("GetUserActivities", Scoped(d, [](bll::UseCases& uc, const ops::Scope& scope, Request& req,
                                                    Response& res) {
    auto list = ops::ListUserActivities(uc, scope, req.Param("id"), bll::backend::UserActivitiesQuery(req));
    if (auto* e = std::get_if<Error>(&list)) return msg::Answer(res, *e);
    msg::Json items = msg::Json::array();
    for (const auto& r : std::get<ops::ActivityList>(list).rows) items.push_back(*msg::NewActitity(&r));
    bll::backend::AnswerJson(res, msg::Json{{"total", std::get<ops::ActivityList>(list).total}, {"activities", items}});
  }));
}

}  // namespace company::api::controllers
