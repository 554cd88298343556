// Blacklist handlers with the caller's scope.
#include "company/api/controllers/blacklist.h"

#include "bll/backend/handlers.h"
#include "company/api/controllers/bind.h"
#include "company/api/msg/views.h"

namespace company::api::controllers {

namespace handlers = bll::backend::handlers;

// Binds the shared blacklist handlers to the company's rows, going through Bind so that both get
// the rank test and the caller's scope.
void BindBlacklist(bll::backend::RouteTable& table, const Deps& deps) {
  Bind(table, deps, "GetBlacklist", handlers::GetBlacklist([](const domain::models::Blacklist& e) {
         return msg::Json(msg::UserBlacklist{e, e.operated_at});
       }));
  // The clock is passed as a function: binding happens once, and a time read here would go stale.
  Bind(table, deps, "EditBlacklist", handlers::EditBlacklist(deps.now));
}

}  // namespace company::api::controllers
