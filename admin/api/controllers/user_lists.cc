// A user's workspaces and activities, with the platform's scope.
#include "admin/api/controllers/user_lists.h"

#include "admin/api/msg/views.h"
#include "bll/backend/answer.h"
#include "bll/backend/user_list_params.h"
#include "bll/ops/user_lists.h"

namespace admin::api::controllers {

namespace {

using platform::http::Request;
using platform::http::Response;
namespace ops = bll::ops;
namespace backend = bll::backend;

}  // namespace

void BindUserLists(bll::backend::RouteTable& table, const Deps& deps) {
  bll::UseCases* uc = &deps.domain->Cases();
  const ops::Scope scope = ops::PlatformScope("admin");

  table.BindOrDie("GetUserWorkspaces", [uc, scope](Request& req, Response& res) {
    auto list = ops::ListUserWorkspaces(*uc, scope, req.Param("id"), backend::UserWorkspacesQuery(req));
    if (auto* e = std::get_if<bll::Error>(&list)) return backend::AnswerError(res, *e);
    msg::Json items = msg::Json::array();
    for (const auto& m : std::get<ops::UserWorkspaceList>(list).items) items.push_back(*msg::NewUserWorkspace(&m));
    bll::backend::AnswerJson(res, msg::Json{{"total", std::get<ops::UserWorkspaceList>(list).total}, {"workspaces", items}});
  });

  table.BindOrDie("GetUserActivities", [uc, scope](Request& req, Response& res) {
    auto list = ops::ListUserActivities(*uc, scope, req.Param("id"), backend::UserActivitiesQuery(req));
    if (auto* e = std::get_if<bll::Error>(&list)) return backend::AnswerError(res, *e);
    msg::Json items = msg::Json::array();
    for (const auto& r : std::get<ops::ActivityList>(list).rows) items.push_back(*msg::NewActitity(&r));
    bll::backend::AnswerJson(res, msg::Json{{"total", std::get<ops::ActivityList>(list).total}, {"activities", items}});
  });
}

}  // namespace admin::api::controllers
