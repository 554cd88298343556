// Workspace and member handlers: the request read, the operation run with
// the caller's scope, the company views answered.
#include "company/api/controllers/workspaces.h"

#include "bll/backend/params.h"
#include "bll/backend/workspace_requests.h"
#include "bll/ops/members.h"
#include "bll/ops/workspaces.h"
#include "company/api/controllers/bind.h"
#include "company/api/msg/views.h"

namespace company::api::controllers {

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
  if (item.company) v.company = msg::NewCompany(*item.company);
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
  Bind(table, deps, "CreateWorkspace", [](bll::UseCases& uc, const Scope& scope, Request& req) -> Reply {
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
  Bind(table, deps, "GetWorkspaceMembers", [](bll::UseCases& uc, const Scope& scope, Request& req) -> Reply {
    auto paging = backend::GetPagination(req);
    if (paging.error) return bll::ErrInvalidParam;
    ops::MemberListRequest args;
    if (paging.pagination) std::tie(args.limit, args.offset) = paging.pagination->LimitOffset();
    args.filter = req.Query("filter");
    args.order_by = req.Query("order_by");
    return Reply::Of(ops::ListMembers(uc, scope, req.Param("id"), args), [](const ops::MemberList& list) {
      msg::Json members = msg::Json::array();
      for (const auto& m : list.members) members.push_back(msg::NewWorkspaceMember(m));
      return msg::Json{{"members", std::move(members)}, {"total", list.total}};
    });
  });
  Bind(table, deps, "EditWorkspaceMembers", [](bll::UseCases& uc, const Scope& scope, Request& req) -> Reply {
    ops::MembersChangeRequest change;
    if (auto e = backend::ReadBody(req, backend::ReadMembersChangeRequest, &change)) return *e;
    return ops::EditMembers(uc, scope, req.Param("id"), change);
  });
  Bind(table, deps, "GetWorkspaceMember", [](bll::UseCases& uc, const Scope& scope, Request& req) {
    return Reply::Of(ops::GetMember(uc, scope, req.Param("ws_id"), req.Param("user_id")),
                     [](const domain::models::UserWorkspace& m) { return msg::Json(msg::NewWorkspaceMember(m)); });
  });
  Bind(table, deps, "EditWorkspaceMember", [](bll::UseCases& uc, const Scope& scope, Request& req) -> Reply {
    ops::MemberEditRequest edit;
    if (auto e = backend::ReadBody(req, backend::ReadMemberEditRequest, &edit)) return *e;
    return ops::EditMember(uc, scope, req.Param("ws_id"), req.Param("user_id"), edit);
  });
}

}  // namespace company::api::controllers
