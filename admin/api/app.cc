// The platform back end's server and its pipeline.
#include "admin/api/app.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "admin/api/access_log.h"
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
  size_t colon = addr.rfind(':');
  std::string host = colon == std::string::npos ? "" : addr.substr(0, colon);
  std::string port_text = colon == std::string::npos ? addr : addr.substr(colon + 1);
  int port = -1;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() || port < 0 ||
      port > 65535) {
    return platform::Result<std::pair<std::string, int>>(platform::Code::kInvalid,
                                                         "invalid listen address '" + addr + "'");
  }
  if (host.empty()) host = "0.0.0.0";
  return std::make_pair(host, port);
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
