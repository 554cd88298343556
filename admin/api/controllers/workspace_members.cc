// Workspace member handlers: read the request, run the member operation
// with the platform's scope, answer the views.
#include "admin/api/controllers/workspace_members.h"

#include "admin/api/msg/views.h"
#include "bll/backend/answer.h"
#include "bll/backend/params.h"
#include "bll/backend/workspace_bodies.h"
#include "bll/ops/members.h"

namespace admin::api::controllers {

namespace {

using platform::http::Request;
using platform::http::Response;
namespace ops = bll::ops;
namespace backend = bll::backend;

}  // namespace

void BindWorkspaceMembers(bll::backend::RouteTable& table, const Deps& deps) {
  bll::UseCases* uc = &deps.domain->Cases();
  const ops::Scope scope = ops::PlatformScope("admin");

  table.BindOrDie("GetWorkspaceMembers", [uc, scope](Request& req, Response& res) {
    auto paging = backend::GetPagination(req);
    if (paging.error) {
      return backend::AnswerError(res, bll::NewInvalidParamError("getPagination error = " + paging.error->Text()));
    }
    ops::MemberListArgs args;
    if (paging.pagination) std::tie(args.limit, args.offset) = paging.pagination->LimitOffset();
    args.filter = req.Query("filter");
    args.order_by = req.Query("order_by");
    auto list = ops::ListMembers(*uc, scope, req.Param("id"), args);
    if (auto* e = std::get_if<bll::Error>(&list)) return backend::AnswerError(res, *e);
    msg::Json members = msg::Json::array();
    for (const auto& m : std::get<ops::MemberList>(list).members) members.push_back(msg::NewWorkspaceMember(m));
    bll::backend::AnswerJson(res, msg::Json{{"members", members}, {"total", std::get<ops::MemberList>(list).total}});
  });

  table.BindOrDie("EditWorkspaceMembers", [uc, scope](Request& req, Response& res) {
    ops::MembersChange change;
    if (auto e = backend::ReadBody(req, backend::ReadMembersChange, &change)) return backend::AnswerError(res, *e);
    backend::AnswerDone(res, ops::EditMembers(*uc, scope, req.Param("id"), change));
  });

  table.BindOrDie("GetWorkspaceMember", [uc, scope](Request& req, Response& res) {
    auto member = ops::GetMember(*uc, scope, req.Param("ws_id"), req.Param("user_id"));
    if (auto* e = std::get_if<bll::Error>(&member)) return backend::AnswerError(res, *e);
    bll::backend::AnswerJson(res, msg::Json(msg::NewWorkspaceMember(std::get<domain::models::UserWorkspace>(member))));
  });

  table.BindOrDie("EditWorkspaceMember", [uc, scope](Request& req, Response& res) {
    ops::MemberEdit edit;
    if (auto e = backend::ReadBody(req, backend::ReadMemberEdit, &edit)) return backend::AnswerError(res, *e);
    backend::AnswerDone(res, ops::EditMember(*uc, scope, req.Param("ws_id"), req.Param("user_id"), edit));
  });
}

}  // namespace admin::api::controllers
