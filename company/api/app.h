// The HTTP application of the company back end: one server with the
// request chain (trailing slash removed, the route, the JSON access log,
// cross-origin headers, the token check, the handler, the error answers)
// serving the route table under "/zerin_admin/api/v1".
#pragma once

#include <memory>
#include <string>

#include "company/api/auth_middleware.h"
#include "company/api/routes.h"
#include "platform/base/result.h"
#include "platform/http/server.h"

namespace company::api {

class Application {
 public:
  // The chain is installed here; routes come with Start. The token check
  // uses `auth` (its prefix is set to kPrefix).
  Application(AuthDeps auth, RouteTable routes, platform::http::ServerOptions options = {});

  // "host:port", ":port" or "port".
  void SetAddr(std::string addr) { addr_ = std::move(addr); }

  // Registers the bound routes and starts serving in the background. The
  // bound port, or kInvalid for an address that does not parse and kIo
  // when it cannot be bound.
  [[nodiscard]] platform::Result<int> Start();
  // Stops accepting and finishes the requests in progress.
  void Stop();
  // Blocks until the server stops; kIo when its listener failed.
  platform::Status Wait();

 private:
  std::string addr_;
  RouteTable routes_;
  std::unique_ptr<platform::http::Server> server_;
};

}  // namespace company::api
