// GET and DELETE "/zerin/packages" for every company. A sort key that is
// not a plain column is refused.
#include "admin/api/controllers/packages.h"

#include "admin/api/controllers/bind.h"
#include "admin/api/views.h"
#include "bll/backend/handlers.h"

namespace admin::api::controllers {

namespace handlers = bll::backend::handlers;

void BindPackages(bll::backend::RouteTable& table, const Deps& deps) {
  Bind(table, deps, "GetPackages",
       handlers::GetPackages(msg::RichPackageView, bll::backend::SortKeyRule::kRefuse, true));
  Bind(table, deps, "DeletePackages", handlers::DeletePackages());
}

}  // namespace admin::api::controllers
