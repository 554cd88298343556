// A back end's server and its chain.
#include "bll/backend/app.h"

#include <nlohmann/json.hpp>

#include "bll/backend/access_log.h"
#include "bll/backend/answer.h"
#include "bll/backend/bind.h"
#include "bll/backend/startup.h"
#include "platform/base/json_depth.h"
#include "platform/http/cors.h"

namespace bll::backend {

Application::Application(std::string prefix, platform::http::Middleware auth, RouteSetup routes,
                         platform::http::ServerOptions options)
    : prefix_(std::move(prefix)), routes_(std::move(routes)) {
  options.trailing_slash = platform::http::TrailingSlash::kStrip;
  options.method_not_allowed = true;
  server_ = std::make_unique<platform::http::Server>(options);
  platform::http::Middleware cors = platform::http::Cors();
  server_->Use(cors);
  server_->Use(std::move(auth));
  server_->SetAccessLog(WriteAccessLine);
  // Refused before routing: answered as the body binding answers, with the
  // cross-origin headers, so that a browser can read why.
  server_->SetRefusalHandler(
      [cors](platform::http::Request& req, platform::http::Response& res, platform::http::Refusal why) {
        const std::string error = res.error();
        cors(req, res, [&] {
          if (why == platform::http::Refusal::kBodyTooLarge) {
            AnswerError(res, TooLargeError());
          } else if (why == platform::http::Refusal::kJsonTooDeep) {
            size_t at = platform::JsonTooDeepAt(req.Body());
            AnswerError(res, TooDeepError(at == std::string::npos ? 0 : at));
          } else {
            // As the binder words its refusals, with the refusal's status.
            bll::Error e = bll::NewInvalidParamError("code=" + std::to_string(res.status()) +
                                                     ", message=" + std::string(platform::http::RefusalReason(why)));
            e.http_code = res.status();
            AnswerError(res, e);
          }
        });
        res.SetError(error);
      });
  // A handler that throws: the framework's answer, its text for the log
  // only, never for the client.
  server_->SetErrorHandler([](platform::http::Request&, platform::http::Response& res, std::string_view what) {
    res.SetError(std::string(what));
    res.SetJson(500, nlohmann::json{{"message", "Internal Server Error"}});
  });
}

platform::Result<int> Application::Start() {
  auto addr = ParseListenAddr(addr_);
  if (!addr.ok()) return addr.status();
  platform::http::RouteGroup v1 = server_->Group(prefix_);
  if (routes_) routes_(v1);
  return server_->Start(addr->first, addr->second);
}

void Application::Stop() { server_->Stop(); }

platform::Status Application::Wait() { return server_->Wait(); }

}  // namespace bll::backend
