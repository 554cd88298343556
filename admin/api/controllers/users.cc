// User handlers with the platform's scope: the handlers both back ends share,
// answering this back end's user view.
#include "admin/api/controllers/users.h"

#include "admin/api/controllers/bind.h"
#include "admin/api/views.h"
#include "bll/backend/handlers.h"

namespace admin::api::controllers {

void BindUsers(bll::backend::RouteTable& table, const Deps& deps) {
  bll::backend::handlers::BindUsers(
      [&](const char* name, bll::backend::handlers::Handler fn) { Bind(table, deps, name, std::move(fn)); },
      msg::ListedUserView, /*read_with_online=*/false);
}

}  // namespace admin::api::controllers
