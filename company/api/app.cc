// The company back end's application.
#include "company/api/app.h"

namespace company::api {
namespace {

// Sets up the shared back-end application with the company's prefix, token check and routes. One
// constant supplies the prefix of both the served routes and the token check, so the open paths
// the check compares cannot drift from the paths served.
AuthDeps withPrefix(AuthDeps auth) {
  auth.prefix = kPrefix;
  return auth;
}

}  // namespace

Application::Application(AuthDeps auth, RouteTable routes, platform::http::ServerOptions options)
    : bll::backend::Application(
          kPrefix, AuthMiddleware(withPrefix(std::move(auth))),
          [routes = std::move(routes)](platform::http::RouteGroup& v1) { routes.Register(v1); }, std::move(options)) {}

}  // namespace company::api
