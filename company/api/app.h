// The HTTP application of the company back end: the shared back-end
// application with the company token check, serving the route table under
// "/zerin_admin/api/v1".
#pragma once

#include "bll/backend/app.h"
#include "company/api/auth_middleware.h"
#include "company/api/routes.h"

namespace company::api {

class Application : public bll::backend::Application {
 public:
  // The token check uses `auth` (its prefix is set to kPrefix); the bound
  // rows of `routes` are registered by Start.
  Application(AuthDeps auth, RouteTable routes, platform::http::ServerOptions options = {});
};

}  // namespace company::api
