// The HTTP application of the platform back end: the shared back-end
// application with its token check, serving the routes registered under
// "/admin/api/v1".
#pragma once

#include "admin/api/auth_middleware.h"
#include "bll/backend/app.h"

namespace admin::api {

inline constexpr const char* kPrefix = "/admin/api/v1";

using bll::backend::RouteSetup;

class Application : public bll::backend::Application {
 public:
  // The token check uses `auth` (its prefix is set to kPrefix).
  Application(AuthDeps auth, RouteSetup routes, platform::http::ServerOptions options = {});
};

}  // namespace admin::api
