// The route table.
#include "admin/api/routes.h"

namespace admin::api {

RouteSetup ZerinAdminRoutes(std::string static_dir) {
  return [static_dir = std::move(static_dir)](platform::http::RouteGroup& v1) {
    // Behind the token check like every route; nothing outside the
    // directory is ever served.
    v1.Static("/static", static_dir);
  };
}

}  // namespace admin::api
