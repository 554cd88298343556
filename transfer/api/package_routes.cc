// Registration of the package and file routes.
#include "transfer/api/http_io.h"
#include "transfer/api/package_controllers.h"

namespace transfer::api {

// Binds the package and file paths to controller functions that share one signature. Each request
// runs its action with the app and the request, and Respond writes the returned CommonRsp. Which
// group a path is registered on decides what the request passes through before its action.
void SetupPackageRoutes(platform::http::RouteGroup& user, platform::http::RouteGroup& active, const App& app) {
  using Action = CommonRsp (*)(const App&, const Request&);
  // Every handler keeps a reference to app and its own copy of the action pointer, so app must
  // outlive the routes.
  auto bind = [&app](Action action) {
    return [&app, action](platform::http::Request& req, platform::http::Response& res) {
      Respond(app, action(app, req), &res);
    };
  };
  active.Post("/packages", bind(CreatePackage));
  active.Put("/packages/:id/files", bind(AppendPackageFiles));
  user.Get("/packages", bind(GetPackages));
  user.Get("/packages/:id", bind(GetPackage));
  user.Get("/packages/:id/files", bind(GetPackageFiles));
  user.Put("/packages/:id/recipients", bind(ModifyPackageRecipients));
  user.Delete("/packages/:id", bind(DeletePackage));
  user.Delete("/packages", bind(DeletePackages));
  user.Post("/packages/:id/read", bind(ModifyPackageReadStatus));
  user.Post("/packages/:id/transfer", bind(ResetPackageTransfer));
  user.Get("/files/:id", bind(GetFile));
  user.Post("/files_bunch/get", bind(GetBunchFiles));
}

}  // namespace transfer::api
