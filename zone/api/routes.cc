// The route table and the access log.
#include "zone/api/routes.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "zone/api/controllers/admin_controller.h"
#include "zone/api/controllers/node_controller.h"
#include "zone/api/controllers/task_controller.h"

namespace zone::api {

namespace {

// One line per request on standard output: time, status, duration, peer,
// method and path (never the query, headers or body).
void accessLog(const platform::http::Request& req, const platform::http::Response& res,
               std::chrono::nanoseconds duration) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y/%m/%d - %H:%M:%S", &tm);
  std::string line = std::string("[HTTP] ") + when + " | " + std::to_string(res.status()) + " | " +
                     std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(duration).count()) +
                     "us | " + req.RemoteAddr() + " | " + req.Method() + " " + req.Path() + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

void RegisterRoutes(platform::http::Server& server, service::Services& services) {
  server.SetAccessLog(accessLog);
  auto api = server.Group(kApiPrefix);
  RegisterTaskRoutes(api, services);
  RegisterAdminRoutes(api, services);
  RegisterNodeRoutes(api, services);
}

}  // namespace zone::api
