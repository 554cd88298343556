// Workspace handlers with the caller's scope: the handlers both back ends
// share, answering this back end's workspace view.
#include "company/api/controllers/workspaces.h"

#include "bll/backend/handlers.h"
#include "company/api/controllers/bind.h"
#include "company/api/controllers/item_views.h"
#include "company/api/msg/views.h"

namespace company::api::controllers {

namespace handlers = bll::backend::handlers;

namespace {

// One function for the member list and the single member, so both answer the same shape.
nlohmann::ordered_json memberView(const domain::models::UserWorkspace& m) { return msg::NewWorkspaceMember(m); }

}  // namespace

// The lambda below holds `table` and `deps` by reference, so it may be called only while this
// function runs.
void BindWorkspaces(bll::backend::RouteTable& table, const Deps& deps) {
  handlers::BindWorkspaces([&](const char* name, handlers::Handler fn) { Bind(table, deps, name, std::move(fn)); },
                           WorkspaceItemView, /*read_company=*/false, "CreateWorkspace");
  // The error mapper ignores its argument: whatever error the shared handler passes through it
  // comes out as ErrInvalidParam.
  Bind(table, deps, "GetWorkspaceMembers",
       handlers::GetWorkspaceMembers(memberView, [](const bll::Error&) { return bll::ErrInvalidParam; }));
  Bind(table, deps, "EditWorkspaceMembers", handlers::EditWorkspaceMembers());
  Bind(table, deps, "GetWorkspaceMember", handlers::GetWorkspaceMember(memberView));
  Bind(table, deps, "EditWorkspaceMember", handlers::EditWorkspaceMember());
}

}  // namespace company::api::controllers
