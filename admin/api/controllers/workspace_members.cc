// Workspace member handlers: read the request, run the member operation
// with the platform's scope, answer the views.
#include "admin/api/controllers/workspace_members.h"

#include "admin/api/controllers/bind.h"
#include "admin/api/msg/views.h"
#include "bll/backend/params.h"
#include "bll/backend/workspace_requests.h"
#include "bll/ops/members.h"

namespace admin::api::controllers {

namespace {

using platform::http::Request;
namespace ops = bll::ops;
namespace backend = bll::backend;
using Scope = ops::Scope;

}  // namespace

// Binds the list and edit handlers for a workspace's members and for a single member. Each takes
// its ids from the path, runs a member operation with the caller's scope and answers the result.
// Bodies and paging are checked first, so a request that fails there never reaches the operation.
void BindWorkspaceMembers(bll::backend::RouteTable& table, const Deps& deps) {
  Bind(table, deps, "GetWorkspaceMembers", [](bll::UseCases& uc, const Scope& scope, Request& req) -> Reply {
    auto paging = backend::GetPagination(req);
    if (paging.error) return bll::NewInvalidParamError("getPagination error = " + paging.error->Text());
    ops::MemberListRequest args;
    // Without paging in the request, limit and offset keep the defaults of MemberListRequest.
    // std::tie assigns by position, so LimitOffset must give the limit first.
    if (paging.pagination) std::tie(args.limit, args.offset) = paging.pagination->LimitOffset();
    args.filter = req.Query("filter");
    args.order_by = req.Query("order_by");
    return Reply::Of(ops::ListMembers(uc, scope, req.Param("id"), args), [](const ops::MemberList& list) {
      msg::Json members = msg::Json::array();
      for (const auto& m : list.members) members.push_back(msg::NewWorkspaceMember(m));
      // "total" is the list's own count, not the length of "members", so the two may differ on a
      // paged list.
      return msg::Json{{"members", std::move(members)}, {"total", list.total}};
    });
  });
  Bind(table, deps, "EditWorkspaceMembers", [](bll::UseCases& uc, const Scope& scope, Request& req) -> Reply {
    ops::MembersChangeRequest change;
    // ReadBody fills change or returns an error; change is used only when there is none.
    if (auto e = backend::ReadBody(req, backend::ReadMembersChangeRequest, &change)) return *e;
    return ops::EditMembers(uc, scope, req.Param("id"), change);
  });
  Bind(table, deps, "GetWorkspaceMember", [](bll::UseCases& uc, const Scope& scope, Request& req) {
    // The names must match the route's ":ws_id" and ":user_id"; the list routes use ":id" instead.
    return Reply::Of(ops::GetMember(uc, scope, req.Param("ws_id"), req.Param("user_id")),
                     [](const domain::models::UserWorkspace& m) { return msg::Json(msg::NewWorkspaceMember(m)); });
  });
  Bind(table, deps, "EditWorkspaceMember", [](bll::UseCases& uc, const Scope& scope, Request& req) -> Reply {
    ops::MemberEditRequest edit;
    if (auto e = backend::ReadBody(req, backend::ReadMemberEditRequest, &edit)) return *e;
    return ops::EditMember(uc, scope, req.Param("ws_id"), req.Param("user_id"), edit);
  });
}

}  // namespace admin::api::controllers
