// The platform back end's application.
#include "admin/api/app.h"

namespace admin::api {
namespace {

AuthDeps withPrefix(AuthDeps auth) {
  auth.prefix = kPrefix;
  return auth;
}

}  // namespace

Application::Application(AuthDeps auth, RouteSetup routes, platform::http::ServerOptions options)
    : bll::backend::Application(kPrefix, AuthMiddleware(withPrefix(std::move(auth))), std::move(routes),
                                std::move(options)) {}

}  // namespace admin::api
