// Route tables of the transfer service.
#include "transfer/api/routes.h"

#include <chrono>

#include "transfer/api/controllers.h"
#include "transfer/api/http_io.h"
#include "transfer/api/middleware.h"
#include "transfer/api/package_controllers.h"
#include "transfer/msg/access_log.h"
#include "transfer/msg/deep_json.h"

namespace transfer::api {

using platform::http::Request;
using platform::http::Response;

namespace {

using Action = CommonRsp (*)(const App&, const Request&);

// The returned handler holds `app` by reference and the action by value, so the routes stay usable
// only while `app` lives. An action never touches the response: it returns a CommonRsp, and
// Respond writes that into `res`.
platform::http::Handler bind(const App& app, Action action) {
  return [&app, action](Request& req, Response& res) { Respond(app, action(app, req), &res); };
}

void accessLine(const Request& req, const Response& res, std::chrono::nanoseconds took) {
  WriteAccessLine(req, res, took, ClientIp(req));
}

}  // namespace

void InstallEngine(platform::http::Server& server) {
  server.SetAccessLog(accessLine);
  server.SetRefusalHandler(RefusalAnswer());
  // The fault's text is dropped here, so the client sees a bare 500 with an empty body and no
  // content type.
  server.SetErrorHandler([](Request&, Response& res, std::string_view) {
    res.SetStatus(500);
    res.SetBody("", "");
  });
}

void SetupApiV1(platform::http::Server& server, const App& app) {
  auto v1 = server.Group(kApiV1);

  // An empty prefix adds nothing to the path; the group exists to give its routes their own
  // middlewares. UserAuth is installed ahead of FetchCurrentUser.
  auto user = v1.Group("");
  user.Use(UserAuth(app));
  user.Use(FetchCurrentUser());
  auto active = user.Group("");
  // Applies to the routes of `active` only. The transfer_error route hangs on `user`, so it is not
  // subject to CheckAppActive.
  active.Use(CheckAppActive(app));
  active.Post("/files/:id/transfer", bind(app, Transfer));
  user.Post("/transfer_error", bind(app, TransferError));
  SetupPackageRoutes(user, active, app);

  auto zone = v1.Group("");
  // The zone group is a sibling of `user`, not a child, so the zones' callback passes ZoneAuth and
  // none of the user middlewares.
  zone.Use(ZoneAuth(app));
  zone.Post("/tasks/state", bind(app, UpdateTaskStates));

  auto kesto = v1.Group("/kesto_test");
  kesto.Use(KestoTestAuth(app));
  kesto.Get("/zones", bind(app, GetZonesForKestoTest));
  kesto.Post("/transfer", bind(app, KestoTestTransfer));
}

void SetupInternalV1(platform::http::Server& server, const App& app) {
  auto in = server.Group(kInternalV1);
  in.Get("/active_task_traffic", bind(app, GetActiveTaskTraffic));
  in.Get("/events", bind(app, GetEvents));
  in.Delete("/project/:id", bind(app, DeleteProject));
  in.Delete("/packages", bind(app, PrivateDeletePackages));
  in.Get("/check_exist_transmission_package_by_project/:id", bind(app, PrivateCheckExistTransmissionPackageByProject));
}

}  // namespace transfer::api
