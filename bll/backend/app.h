// The HTTP application of an administration back end: one server with the
// request chain (trailing slash removed, the route, the JSON access log,
// cross-origin headers, the token check, the handler, the error answers)
// serving the routes registered under the back end's prefix.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/base/result.h"
#include "platform/http/server.h"

namespace bll::backend {

// Registers routes on the group of the prefix.
using RouteSetup = std::function<void(platform::http::RouteGroup& v1)>;

class Application {
 public:
  // The chain is installed here, with `auth` as its token check; routes
  // come with Start.
  Application(std::string prefix, platform::http::Middleware auth, RouteSetup routes,
              platform::http::ServerOptions options = {});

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
  std::string prefix_;
  std::string addr_;
  RouteSetup routes_;
  std::unique_ptr<platform::http::Server> server_;
};

}  // namespace bll::backend
