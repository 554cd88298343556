// The route table and the access log.
#include "zone/api/routes.h"

#include <chrono>

#include "transfer/msg/access_log.h"
#include "transfer/msg/deep_json.h"
#include "zone/api/controllers/admin_controller.h"
#include "zone/api/controllers/node_controller.h"
#include "zone/api/controllers/task_controller.h"

namespace zone::api {

namespace {

// The connection's peer: the zone trusts forwarded addresses only from its
// configured proxies, and only where it decides by them.
void accessLog(const platform::http::Request& req, const platform::http::Response& res,
               std::chrono::nanoseconds duration) {
  transfer::WriteAccessLine(req, res, duration, req.RemoteAddr());
}

}  // namespace

void RegisterRoutes(platform::http::Server& server, service::Services& services, size_t sign_in_body_bytes) {
  server.SetAccessLog(accessLog);
  server.SetRefusalHandler(transfer::RefusalAnswer());
  auto api = server.Group(kApiPrefix);
  RegisterTaskRoutes(api, services);
  RegisterAdminRoutes(api, services);
  RegisterNodeRoutes(api, services, sign_in_body_bytes);
}

}  // namespace zone::api
