// Workspace and member handlers: the rank test, then the request read,
// the operation run with the caller's scope, the company views answered.
#include "company/api/controllers/workspaces.h"

#include "bll/backend/answer.h"
#include "bll/backend/params.h"
#include "bll/backend/workspace_bodies.h"
#include "bll/ops/members.h"
#include "bll/ops/workspaces.h"
#include "company/api/controllers/caller_scope.h"
#include "company/api/msg/errors.h"
#include "company/api/msg/views.h"

namespace company::api::controllers {

namespace {

using platform::http::Request;
using platform::http::Response;
namespace ops = bll::ops;
namespace backend = bll::backend;
using bll::Error;

msg::Workspace viewOf(const ops::WorkspaceItem& item) {
  msg::Workspace v = *msg::NewWorkspace(&item.workspace);
  if (item.creater) v.creater = msg::NewUser(&*item.creater);
  if (item.zone) v.zone = msg::NewZone(*item.zone);
  v.stat = item.stat;
  if (item.company) v.company = msg::NewCompany(*item.company);
  return v;
}

void done(Response& res, const std::optional<Error>& err) {
  if (err) return msg::Answer(res, *err);
  res.SetStatus(200);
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
  bll::backend::Domain* d = deps.domain;

  table.BindOrDie("GetWorkspaces", Scoped(d, [](bll::UseCases& uc, const ops::Scope& scope, Request& req,
                                                Response& res) {
    auto paging = backend::GetPagination(req);
    if (paging.error) return msg::Answer(res, *paging.error);
    ops::WorkspaceListArgs args;
    if (paging.pagination) std::tie(args.limit, args.offset) = paging.pagination->LimitOffset();
    args.filter = req.Query("filter");
    args.order_by = req.Query("order_by");
    if (!args.order_by.empty()) {
      if (auto e = backend::CheckSortKey(args.order_by)) return msg::Answer(res, *e);
    }
    args.with = expansions(req);
    auto list = ops::ListWorkspaces(uc, scope, args);
    if (auto* e = std::get_if<Error>(&list)) return msg::Answer(res, *e);
    msg::Json items = msg::Json::array();
    for (const auto& item : std::get<ops::WorkspaceList>(list).items) items.push_back(viewOf(item));
    bll::backend::AnswerJson(res, msg::Json{{"total", std::get<ops::WorkspaceList>(list).total}, {"workspaces", items}});
  }));

  table.BindOrDie("CreateWorkspace", Scoped(d, [](bll::UseCases& uc, const ops::Scope& scope, Request& req,
                                                  Response& res) {
    ops::WorkspaceCreation creation;
    if (auto e = backend::ReadBody(req, backend::ReadWorkspaceCreation, &creation)) return msg::Answer(res, *e);
    done(res, ops::CreateWorkspace(uc, scope, std::move(creation)));
  }));

  table.BindOrDie("GetWorkspace", Scoped(d, [](bll::UseCases& uc, const ops::Scope& scope, Request& req,
                                               Response& res) {
    auto item = ops::GetWorkspace(uc, scope, req.Param("id"), expansions(req));
    if (auto* e = std::get_if<Error>(&item)) return msg::Answer(res, *e);
    bll::backend::AnswerJson(res, msg::Json(viewOf(std::get<ops::WorkspaceItem>(item))));
  }));

  table.BindOrDie("EditWorkspace", Scoped(d, [](bll::UseCases& uc, const ops::Scope& scope, Request& req,
                                                Response& res) {
    ops::WorkspaceEdit edit;
    if (auto e = backend::ReadBody(req, backend::ReadWorkspaceEdit, &edit)) return msg::Answer(res, *e);
    done(res, ops::EditWorkspace(uc, scope, req.Param("id"), edit));
  }));

  table.BindOrDie("DeleteWorkspace", Scoped(d, [](bll::UseCases& uc, const ops::Scope& scope, Request& req,
                                                  Response& res) {
    done(res, ops::DeleteWorkspace(uc, scope, req.Param("id")));
  }));

  table.BindOrDie("GetWorkspaceMembers", Scoped(d, [](bll::UseCases& uc, const ops::Scope& scope, Request& req,
                                                      Response& res) {
    auto paging = backend::GetPagination(req);
    if (paging.error) return msg::Answer(res, bll::ErrInvalidParam);
    ops::MemberListArgs args;
    if (paging.pagination) std::tie(args.limit, args.offset) = paging.pagination->LimitOffset();
    args.filter = req.Query("filter");
    args.order_by = req.Query("order_by");
    auto list = ops::ListMembers(uc, scope, req.Param("id"), args);
    if (auto* e = std::get_if<Error>(&list)) return msg::Answer(res, *e);
    msg::Json members = msg::Json::array();
    for (const auto& m : std::get<ops::MemberList>(list).members) members.push_back(msg::NewWorkspaceMember(m));
    bll::backend::AnswerJson(res, msg::Json{{"members", members}, {"total", std::get<ops::MemberList>(list).total}});
  }));

  table.BindOrDie("EditWorkspaceMembers", Scoped(d, [](bll::UseCases& uc, const ops::Scope& scope, Request& req,
                                                       Response& res) {
    ops::MembersChange change;
    if (auto e = backend::ReadBody(req, backend::ReadMembersChange, &change)) return msg::Answer(res, *e);
    done(res, ops::EditMembers(uc, scope, req.Param("id"), change));
  }));

  table.BindOrDie("GetWorkspaceMember", Scoped(d, [](bll::UseCases& uc, const ops::Scope& scope, Request& req,
                                                     Response& res) {
    auto member = ops::GetMember(uc, scope, req.Param("ws_id"), req.Param("user_id"));
    if (auto* e = std::get_if<Error>(&member)) return msg::Answer(res, *e);
    bll::backend::AnswerJson(res, msg::Json(msg::NewWorkspaceMember(std::get<domain::models::UserWorkspace>(member))));
  }));

  table.BindOrDie("EditWorkspaceMember", Scoped(d, [](bll::UseCases& uc, const ops::Scope& scope, Request& req,
                                                      Response& res) {
    ops::MemberEdit edit;
    if (auto e = backend::ReadBody(req, backend::ReadMemberEdit, &edit)) return msg::Answer(res, *e);
    done(res, ops::EditMember(uc, scope, req.Param("ws_id"), req.Param("user_id"), edit));
  }));
}

}  // namespace company::api::controllers
