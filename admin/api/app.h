// The HTTP application of the platform back end: one server with the
// request pipeline (trailing slash removed, cross-origin headers, token
// check, the route, the error answers) and the JSON access log, serving
// the routes registered under "/admin/api/v1".
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "admin/api/auth_middleware.h"
#include "platform/base/result.h"
#include "platform/http/server.h"

namespace admin::api {

inline constexpr const char* kPrefix = "/admin/api/v1";

// Registers routes on the group of kPrefix (one call per controller set).
using RouteSetup = std::function<void(platform::http::RouteGroup& v1)>;

class Application {
 public:
  // The pipeline is installed here; routes come with Start. The token
  // check uses `auth` (its prefix is set to kPrefix).
  Application(AuthDeps auth, RouteSetup routes, platform::http::ServerOptions options = {});

  // "host:port", ":port" or "port".
  void SetAddr(std::string addr) { addr_ = std::move(addr); }

  // Registers the routes and starts serving in the background. The bound
  // port, or kInvalid for an address that does not parse and kIo when it
  // cannot be bound.
  [[nodiscard]] platform::Result<int> Start();
  // Stops accepting and finishes the requests in progress.
  void Stop();
  // Blocks until the server stops; kIo when its listener failed.
  platform::Status Wait();

 private:
  std::string addr_;
  RouteSetup routes_;
  std::unique_ptr<platform::http::Server> server_;
};

}  // namespace admin::api
