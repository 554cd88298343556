// A user's workspaces and activities with the platform's scope.
#include "admin/api/controllers/user_lists.h"

#include "admin/api/controllers/bind.h"
#include "admin/api/views.h"
#include "bll/backend/handlers.h"

namespace admin::api::controllers {

namespace handlers = bll::backend::handlers;

// Binds two shared handlers and gives each a small function that turns one row into this back
// end's JSON. The shared code does the reading, and only the view is chosen here.
void BindUserLists(bll::backend::RouteTable& table, const Deps& deps) {
  Bind(table, deps, "GetUserWorkspaces", handlers::GetUserWorkspaces([](const domain::models::UserWorkspace& m) {
         // The Json is built from the pointed-to view before the temporary holding it is
         // destroyed, so nothing returned refers to it.
         return msg::Json(*msg::NewUserWorkspace(&m));
       }));
  Bind(table, deps, "GetUserActivities", handlers::GetUserActivities([](const domain::models::OperationLog& r) {
         return msg::Json(*msg::NewActitity(&r));
       }));
}

}  // namespace admin::api::controllers
