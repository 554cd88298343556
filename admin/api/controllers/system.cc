// Server configuration, totals and activities: read the request, run the
// step, answer.
#include "admin/api/controllers/system.h"

#include "admin/api/controllers/bind.h"
#include "admin/api/controllers/permission.h"
#include "admin/api/views.h"
#include "bll/backend/system_requests.h"
#include "bll/ops/activities.h"
#include "bll/ops/system.h"

namespace admin::api::controllers {

// Registers four handlers in the route table by name, each handed the use cases, a scope and the
// request when it is called. A handler passes its reader's result straight to a step in bll::ops
// and turns what comes back into JSON. Totals and activities run with the scope they are given,
// while the two configuration handlers ignore it.
void BindSystem(bll::backend::RouteTable& table, const Deps& deps) {
  namespace ops = bll::ops;
  namespace backend = bll::backend;
  using Request = platform::http::Request;
  using Scope = ops::Scope;

  Bind(table, deps, "GetServerConfig", [](bll::UseCases& uc, const Scope&, Request&) {
    return Reply::Of(ops::GetServerConfig(uc), [](const auto& row) -> msg::Json { return msg::NewServerConfig(row); });
  });
  // The return type is spelled out because the refusal and the normal answer are different types,
  // and both must convert to Reply.
  Bind(table, deps, "EditServerConfig", [](bll::UseCases& uc, const Scope&, Request& req) -> Reply {
    // Always granted today (only "create_admin_user" is restricted); the
    // check stays so the operation keeps its permission name.
    if (!HasPermission(Caller(req), "put_server_config")) return bll::ErrForbidden;
    // The body is read only after the permission check, so a refused caller's body is never parsed
    // here.
    return Reply(ops::EditServerConfig(uc, backend::ReadServerConfigEditRequest(req)));
  });
  Bind(table, deps, "GetTotals", [](bll::UseCases& uc, const Scope& scope, Request& req) {
    return Reply::Of(ops::ReadTotals(uc, scope, backend::ReadTotalsRequest(req)),
                     [](const domain::models::CompanyTotals& t) { return msg::Json(t); });
  });
  Bind(table, deps, "GetActivities", [](bll::UseCases& uc, const Scope& scope, Request& req) {
    return Reply::Of(ops::ListActivities(uc, scope, backend::ReadActivityListRequest(req)), [](const auto& rows) {
      // Starting from an explicit array makes a list without rows answer "activities": [] instead
      // of null.
      msg::Json items = msg::Json::array();
      for (const auto& r : rows.rows) items.push_back(*msg::NewActitity(&r));
      return msg::Json{{"total", rows.total}, {"activities", std::move(items)}};
    });
  });
}

}  // namespace admin::api::controllers
