// A user's workspaces and activities with the caller's scope.
#include "company/api/controllers/user_lists.h"

#include "bll/backend/handlers.h"
#include "company/api/controllers/bind.h"
#include "company/api/msg/views.h"

namespace company::api::controllers {

namespace handlers = bll::backend::handlers;

// The shared handlers do the work; only the JSON of one list item is supplied here.
void BindUserLists(bll::backend::RouteTable& table, const Deps& deps) {
  // The dereference relies on the view being set for a record that exists; `&m` is never null.
  Bind(table, deps, "GetUserWorkspaces", handlers::GetUserWorkspaces([](const domain::models::UserWorkspace& m) {
         return msg::Json(*msg::NewUserWorkspace(&m));
       }));
  // Same rule as above: one record in, one set view out.
  Bind(table, deps, "GetUserActivities", handlers::GetUserActivities([](const domain::models::OperationLog& r) {
         return msg::Json(*msg::NewActitity(&r));
       }));
}

}  // namespace company::api::controllers
