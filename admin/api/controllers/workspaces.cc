// Workspace handlers: read the request, run the workspace operation with
// the platform's scope, answer the views.
#include "admin/api/controllers/workspaces.h"

#include "admin/api/controllers/bind.h"
#include "admin/api/msg/views.h"
#include "bll/backend/params.h"
#include "bll/backend/workspace_requests.h"
#include "bll/ops/workspaces.h"

namespace admin::api::controllers {

namespace {

using platform::http::Request;
namespace ops = bll::ops;
namespace backend = bll::backend;
using Scope = ops::Scope;

msg::Json viewOf(const ops::WorkspaceItem& item) {
  msg::Workspace v = *msg::NewWorkspace(&item.workspace);
  if (item.creater) v.creater = msg::NewUser(&*item.creater);
  if (item.zone) v.zone = msg::NewZone(*item.zone);
  v.stat = item.stat;
  if (item.company) v.company = msg::NewCompany(&*item.company);
  return v;
}

ops::WorkspaceExpansions expansions(const Request& req) {
  ops::WorkspaceExpansions with;
  with.creater = backend::GetBoolean(req.Query("with_creater"));
  with.zone = backend::GetBoolean(req.Query("with_zone"));
  with.stat = backend::GetBoolean(req.Query("with_stat"));
  with.company = backend::GetBoolean(req.Query("with_company"));
  return with;
}

}  // namespace

void BindWorkspaces(bll::backend::RouteTable& table, const Deps& deps) {
  Bind(table, deps, "GetWorkspaces", [](bll::UseCases& uc, const Scope& scope, Request& req) -> Reply {
    auto paging = backend::GetPagination(req);
    if (paging.error) return *paging.error;
    ops::WorkspaceListRequest args;
    if (paging.pagination) std::tie(args.limit, args.offset) = paging.pagination->LimitOffset();
    args.company_id = req.Query("company");
    args.filter = req.Query("filter");
    args.order_by = req.Query("order_by");
    if (!args.order_by.empty()) {
      if (auto e = backend::CheckSortKey(args.order_by)) return *e;
    }
    args.with = expansions(req);
    return Reply::Of(ops::ListWorkspaces(uc, scope, args), [](const ops::WorkspaceList& list) {
      msg::Json items = msg::Json::array();
      for (const auto& item : list.items) items.push_back(viewOf(item));
      return msg::Json{{"total", list.total}, {"workspaces", std::move(items)}};
    });
  });
  Bind(table, deps, "CreateWorkspaces", [](bll::UseCases& uc, const Scope& scope, Request& req) -> Reply {
    ops::WorkspaceCreateRequest creation;
    if (auto e = backend::ReadBody(req, backend::ReadWorkspaceCreateRequest, &creation)) return *e;
    return ops::CreateWorkspace(uc, scope, std::move(creation));
  });
  Bind(table, deps, "GetWorkspace", [](bll::UseCases& uc, const Scope& scope, Request& req) {
    return Reply::Of(ops::GetWorkspace(uc, scope, req.Param("id"), expansions(req)), viewOf);
  });
  Bind(table, deps, "EditWorkspace", [](bll::UseCases& uc, const Scope& scope, Request& req) -> Reply {
    ops::WorkspaceEditRequest edit;
    if (auto e = backend::ReadBody(req, backend::ReadWorkspaceEditRequest, &edit)) return *e;
    return ops::EditWorkspace(uc, scope, req.Param("id"), edit);
  });
  Bind(table, deps, "DeleteWorkspace", [](bll::UseCases& uc, const Scope& scope, Request& req) {
    return Reply(ops::DeleteWorkspace(uc, scope, req.Param("id")));
  });
}

}  // namespace admin::api::controllers
