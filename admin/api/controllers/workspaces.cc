// Workspace handlers with the platform's scope: the handlers both back ends
// share, answering this back end's workspace view.
#include "admin/api/controllers/workspaces.h"

#include "admin/api/controllers/bind.h"
#include "admin/api/controllers/workspace_members.h"
#include "admin/api/views.h"
#include "bll/backend/handlers.h"

namespace admin::api::controllers {

namespace handlers = bll::backend::handlers;

namespace {

// Connects the shared workspace and member handlers to this back end's table. The shared code does
// the work, and this side supplies the views, the options and the wording of a paging error.
// memberView serves both the member list and the single member, so the two answer a member in the
// same shape.
nlohmann::ordered_json memberView(const domain::models::UserWorkspace& m) { return msg::NewWorkspaceMember(m); }

}  // namespace

void BindWorkspaces(bll::backend::RouteTable& table, const Deps& deps) {
  // The adapter holds table and deps by reference, so it must not be kept beyond their lifetime.
  // "CreateWorkspaces" is the plural name used by the POST row in the route table.
  handlers::BindWorkspaces([&](const char* name, handlers::Handler fn) { Bind(table, deps, name, std::move(fn)); },
                           msg::WorkspaceItemView, /*read_company=*/true, "CreateWorkspaces");
}

void BindWorkspaceMembers(bll::backend::RouteTable& table, const Deps& deps) {
  Bind(table, deps, "GetWorkspaceMembers", handlers::GetWorkspaceMembers(memberView, [](const bll::Error& e) {
         // Puts a fixed prefix before the reader's text: an error reading "bad limit" is answered
         // as "getPagination error = bad limit".
         return bll::NewInvalidParamError("getPagination error = " + e.Text());
       }));
  Bind(table, deps, "EditWorkspaceMembers", handlers::EditWorkspaceMembers());
  Bind(table, deps, "GetWorkspaceMember", handlers::GetWorkspaceMember(memberView));
  Bind(table, deps, "EditWorkspaceMember", handlers::EditWorkspaceMember());
}

}  // namespace admin::api::controllers
