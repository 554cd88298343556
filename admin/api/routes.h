// The route table of the platform back end under "/admin/api/v1", in the
// table's order. A row is served once its handler is bound; until then its
// path answers 404 after the token check. POST "/capability" has no
// handler and is answered like a path without a route.
#pragma once

#include <string>
#include <vector>

#include "admin/api/app.h"
#include "bll/backend/route_table.h"

namespace admin::api {

// Where GET "/static" and "/static/*" serve files from.
inline constexpr const char* kStaticDir = "/opt/tovan/zerin3/zerin_admin/background/static/";

using bll::backend::BodyClass;
using bll::backend::RouteRow;
using bll::backend::RouteTable;

// The rows, without the static routes.
const std::vector<RouteRow>& AdminRouteRows();

// A table over AdminRouteRows() with nothing bound.
inline RouteTable NewAdminRouteTable() { return RouteTable(AdminRouteRows()); }

// The bound rows of `table`, and the static files of `static_dir`
// (kStaticDir outside tests).
RouteSetup ZerinAdminRoutes(RouteTable table, std::string static_dir = kStaticDir);

}  // namespace admin::api
