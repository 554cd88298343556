// The platform back end's server and its pipeline.
#include "admin/api/app.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "admin/api/access_log.h"
#include "platform/base/listen_addr.h"
#include "platform/http/cors.h"

namespace admin::api {

Application::Application(AuthDeps auth, RouteSetup routes, platform::http::ServerOptions options)
    : routes_(std::move(routes)) {
  options.trailing_slash = platform::http::TrailingSlash::kStrip;
  options.method_not_allowed = true;
  server_ = std::make_unique<platform::http::Server>(options);
  auth.prefix = kPrefix;
  server_->Use(platform::http::Cors());
  server_->Use(AuthMiddleware(std::move(auth)));
  server_->SetAccessLog(WriteAccessLine);
  // A handler that throws: the framework's answer, its text for the log
  // only, never for the client.
  server_->SetErrorHandler([](platform::http::Request&, platform::http::Response& res, std::string_view what) {
    res.SetError(std::string(what));
    res.SetJson(500, nlohmann::json{{"message", "Internal Server Error"}});
  });
}

platform::Result<std::pair<std::string, int>> ParseListenAddr(const std::string& addr) {
  const bool bare_port = !addr.empty() && addr.find_first_not_of("0123456789") == std::string::npos;
  return platform::ParseListenAddr(bare_port ? ":" + addr : addr, std::nullopt);
}

platform::Result<int> Application::Start() {
  auto addr = ParseListenAddr(addr_);
  if (!addr.ok()) return addr.status();
  platform::http::RouteGroup v1 = server_->Group(kPrefix);
  if (routes_) routes_(v1);
  return server_->Start(addr->first, addr->second);
}

void Application::Stop() { server_->Stop(); }

platform::Status Application::Wait() { return server_->Wait(); }

}  // namespace admin::api
