// Blacklist handlers with the platform's scope.
#include "admin/api/controllers/blacklist.h"

#include "admin/api/controllers/bind.h"
#include "admin/api/views.h"
#include "bll/backend/handlers.h"

namespace admin::api::controllers {

namespace handlers = bll::backend::handlers;

// Plugs the platform's entry view and clock into the shared blacklist handlers, which do the
// reading and changing.
void BindBlacklist(bll::backend::RouteTable& table, const Deps& deps) {
  // operated_at is handed over beside the entry, as a separate member of the view.
  Bind(table, deps, "GetBlacklist", handlers::GetBlacklist([](const domain::models::Blacklist& e) {
         return msg::Json(msg::UserBlacklist{e, e.operated_at});
       }));
  Bind(table, deps, "EditBlacklist", handlers::EditBlacklist(deps.now));
}

}  // namespace admin::api::controllers
