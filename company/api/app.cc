// The company back end's server and its chain.
#include "company/api/app.h"

#include <nlohmann/json.hpp>

#include "bll/backend/access_log.h"
#include "bll/backend/startup.h"
#include "platform/http/cors.h"

namespace company::api {

Application::Application(AuthDeps auth, RouteTable routes, platform::http::ServerOptions options)
    : routes_(std::move(routes)) {
  options.trailing_slash = platform::http::TrailingSlash::kStrip;
  options.method_not_allowed = true;
  server_ = std::make_unique<platform::http::Server>(options);
  auth.prefix = kPrefix;
  server_->Use(platform::http::Cors());
  server_->Use(AuthMiddleware(std::move(auth)));
  server_->SetAccessLog(bll::backend::WriteAccessLine);
  // A handler that throws: the framework's answer, its text for the log
  // only, never for the client.
  server_->SetErrorHandler([](platform::http::Request&, platform::http::Response& res, std::string_view what) {
    res.SetError(std::string(what));
    res.SetJson(500, nlohmann::json{{"message", "Internal Server Error"}});
  });
}

platform::Result<int> Application::Start() {
  auto addr = bll::backend::ParseListenAddr(addr_);
  if (!addr.ok()) return addr.status();
  platform::http::RouteGroup v1 = server_->Group(kPrefix);
  routes_.Register(v1);
  return server_->Start(addr->first, addr->second);
}

void Application::Stop() { server_->Stop(); }

platform::Status Application::Wait() { return server_->Wait(); }

}  // namespace company::api
