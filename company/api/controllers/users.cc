// User handlers with the caller's scope: the handlers both back ends share,
// answering this back end's user view.
#include "company/api/controllers/users.h"

#include "bll/backend/handlers.h"
#include "company/api/controllers/bind.h"
#include "company/api/controllers/item_views.h"

namespace company::api::controllers {

void BindUsers(bll::backend::RouteTable& table, const Deps& deps) {
  bll::backend::handlers::BindUsers(
      [&](const char* name, bll::backend::handlers::Handler fn) { Bind(table, deps, name, std::move(fn)); },
      ListedUserView, /*read_with_online=*/true);
}

}  // namespace company::api::controllers
