// A user's workspaces and activities, with the platform's scope.
#include "admin/api/controllers/user_lists.h"

#include "admin/api/controllers/bind.h"
#include "admin/api/msg/views.h"
#include "bll/backend/user_requests.h"
#include "bll/ops/user_lists.h"

namespace admin::api::controllers {

namespace ops = bll::ops;
using platform::http::Request;

void BindUserLists(bll::backend::RouteTable& table, const Deps& deps) {
  Bind(table, deps, "GetUserWorkspaces", [](bll::UseCases& uc, const ops::Scope& scope, Request& req) {
    auto ask = bll::backend::ReadUserWorkspacesRequest(req);
    return Reply::Of(ops::ListUserWorkspaces(uc, scope, req.Param("id"), ask), [](const ops::UserWorkspaceList& l) {
      msg::Json items = msg::Json::array();
      for (const auto& m : l.items) items.push_back(*msg::NewUserWorkspace(&m));
      return msg::Json{{"total", l.total}, {"workspaces", std::move(items)}};
    });
  });
  Bind(table, deps, "GetUserActivities", [](bll::UseCases& uc, const ops::Scope& scope, Request& req) {
    auto ask = bll::backend::ReadUserActivitiesRequest(req);
    return Reply::Of(ops::ListUserActivities(uc, scope, req.Param("id"), ask), [](const ops::ActivityList& l) {
      msg::Json items = msg::Json::array();
      for (const auto& r : l.rows) items.push_back(*msg::NewActitity(&r));
      return msg::Json{{"total", l.total}, {"activities", std::move(items)}};
    });
  });
}

}  // namespace admin::api::controllers
