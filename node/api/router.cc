// Route table of the node API.
#include "node/api/router.h"

#include "node/api/auth.h"
#include "node/api/controllers/task_controller.h"
#include "osvik/utils/log/log.h"
#include "transfer/msg/deep_json.h"

namespace node::api {
namespace {

using HandlerFn = void (TaskController::*)(platform::http::Request&, platform::http::Response&);

// Binds the API paths to TaskController methods through a constant table and puts the token check
// in front of them. RegisterRoutes walks the table once and wraps every entry in a lambda that
// calls the member function on one shared controller.
struct RouteDef {
  const char* method;
  const char* path;
  HandlerFn handler;
};

constexpr RouteDef kRoutes[] = {
    {"POST", "/upload", &TaskController::Upload},        {"POST", "/download", &TaskController::Download},
    {"POST", "/kesto_test", &TaskController::KestoTest}, {"POST", "/tasks/stop", &TaskController::StopTasks},
    {"DELETE", "/files", &TaskController::DeleteFiles},  {"DELETE", "/packages/:id", &TaskController::DeletePackage},
};

}  // namespace

void RegisterRoutes(platform::http::Server& server, service::TaskLayer* tasks, const service::NodeIdentity* identity,
                    bool debug) {
  // Each route's lambda holds a share of the controller, which therefore lives on after this
  // function returns.
  auto ctl = std::make_shared<TaskController>(tasks);
  server.SetRefusalHandler(transfer::RefusalAnswer());
  auto g = server.Group(kApiGroup);
  // Set on the group before the loop adds its routes, so the check is in place for every entry of
  // the table.
  g.Use(ZoneCallAuth(identity));
  for (const RouteDef& r : kRoutes) {
    HandlerFn h = r.handler;
    g.Handle(r.method, r.path,
             [ctl, h](platform::http::Request& req, platform::http::Response& res) { ((*ctl).*h)(req, res); });
    if (debug) OSVIK_DEBUGF("[route] %s %s%s\n", r.method, kApiGroup, r.path);
  }
  server.SetAccessLog(
      [](const platform::http::Request& req, const platform::http::Response& res, std::chrono::nanoseconds d) {
        // Nanoseconds over 1e6 give milliseconds: 2500000 prints as 2.500ms.
        OSVIK_DEBUGF("[access] %s %s %d %.3fms %s\n", req.Method(), req.Path(), res.status(), double(d.count()) / 1e6,
                     req.RemoteAddr());
      });
}

}  // namespace node::api
