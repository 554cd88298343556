// Workspace handlers: read the request, run the workspace operation with
// the platform's scope, answer the views.
#include "admin/api/controllers/workspaces.h"

#include "admin/api/msg/views.h"
#include "bll/backend/answer.h"
#include "bll/backend/params.h"
#include "bll/backend/workspace_bodies.h"
#include "bll/ops/workspaces.h"

namespace admin::api::controllers {

namespace {

using platform::http::Request;
using platform::http::Response;
namespace ops = bll::ops;
namespace backend = bll::backend;

msg::Workspace viewOf(const ops::WorkspaceItem& item) {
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
  bll::UseCases* uc = &deps.domain->Cases();
  const ops::Scope scope = ops::PlatformScope("admin");

  table.BindOrDie("GetWorkspaces", [uc, scope](Request& req, Response& res) {
    auto paging = backend::GetPagination(req);
    if (paging.error) return backend::AnswerError(res, *paging.error);
    ops::WorkspaceListArgs args;
    if (paging.pagination) std::tie(args.limit, args.offset) = paging.pagination->LimitOffset();
    args.company_id = req.Query("company");
    args.filter = req.Query("filter");
    args.order_by = req.Query("order_by");
    if (!args.order_by.empty()) {
      if (auto e = backend::CheckSortKey(args.order_by)) return backend::AnswerError(res, *e);
    }
    args.with = expansions(req);
    auto list = ops::ListWorkspaces(*uc, scope, args);
    if (auto* e = std::get_if<bll::Error>(&list)) return backend::AnswerError(res, *e);
    msg::Json items = msg::Json::array();
    for (const auto& item : std::get<ops::WorkspaceList>(list).items) items.push_back(viewOf(item));
    bll::backend::AnswerJson(res, msg::Json{{"total", std::get<ops::WorkspaceList>(list).total}, {"workspaces", items}});
  });

  table.BindOrDie("CreateWorkspaces", [uc, scope](Request& req, Response& res) {
    ops::WorkspaceCreation creation;
    if (auto e = backend::ReadBody(req, backend::ReadWorkspaceCreation, &creation)) {
      return backend::AnswerError(res, *e);
    }
    backend::AnswerDone(res, ops::CreateWorkspace(*uc, scope, std::move(creation)));
  });

  table.BindOrDie("GetWorkspace", [uc, scope](Request& req, Response& res) {
    auto item = ops::GetWorkspace(*uc, scope, req.Param("id"), expansions(req));
    if (auto* e = std::get_if<bll::Error>(&item)) return backend::AnswerError(res, *e);
    bll::backend::AnswerJson(res, msg::Json(viewOf(std::get<ops::WorkspaceItem>(item))));
  });

  table.BindOrDie("EditWorkspace", [uc, scope](Request& req, Response& res) {
    ops::WorkspaceEdit edit;
    if (auto e = backend::ReadBody(req, backend::ReadWorkspaceEdit, &edit)) return backend::AnswerError(res, *e);
    backend::AnswerDone(res, ops::EditWorkspace(*uc, scope, req.Param("id"), edit));
  });

  table.BindOrDie("DeleteWorkspace", [uc, scope](Request& req, Response& res) {
    backend::AnswerDone(res, ops::DeleteWorkspace(*uc, scope, req.Param("id")));
  });
}

}  // namespace admin::api::controllers
