// The route table of the platform back end under "/admin/api/v1", in the
// table's order. Only routes whose handlers exist are bound; the others
// are answered 404 after the token check.
#pragma once

#include <string>

#include "admin/api/app.h"

namespace admin::api {

// Where GET "/static" and "/static/*" serve files from.
inline constexpr const char* kStaticDir = "/opt/tovan/zerin3/zerin_admin/background/static/";

// The routes; `static_dir` is kStaticDir outside tests.
RouteSetup ZerinAdminRoutes(std::string static_dir = kStaticDir);

}  // namespace admin::api
