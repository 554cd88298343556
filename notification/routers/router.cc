// Route registration.
#include "notification/routers/router.h"

#include <string>

#include "notification/conf/log.h"

namespace notification {

using platform::http::Request;
using platform::http::Response;

void RegisterRoutes(platform::http::Server& server, MailController& mail, MailServerController& config) {
  auto api = server.Group(kRoutePrefix);
  api.Post("/pkg_events_nofity", [&mail](Request& req, Response& res) { mail.PkgEventsNofity(req, res); });
  api.Post("/mail_activate", [&mail](Request& req, Response& res) { mail.MailActivate(req, res); });
  api.Post("/alert", [&mail](Request& req, Response& res) { mail.SelfAlert(req, res); });
  api.Post("/mail_notify", [&mail](Request& req, Response& res) { mail.SendMailNotify(req, res); });
  api.Post("/mail_server_config", [&config](Request& req, Response& res) { config.UpdateMailServerConfig(req, res); });
  // Refused before routing: logged, and answered as every failure is (200,
  // empty), but for what the server refuses before reading the request (a
  // body over the limit or the budget, framing, a time-out, a head too
  // long), which keeps its status. The reload reads no body, so no body
  // refuses it: it reloads and answers 200.
  const std::string reload_path = std::string(kRoutePrefix) + "/mail_server_config";
  server.SetRefusalHandler([&config, reload_path](Request& req, Response& res, platform::http::Refusal why) {
    if (req.Method() == "POST" && req.Path() == reload_path) {
      res.Clear();
      res.SetStatus(200);
      config.UpdateMailServerConfig(req, res);
      return;
    }
    Log(Level::kError, req.Path() + ": " + res.error());
    const int status = why == platform::http::Refusal::kJsonTooDeep ? 200 : res.status();
    const std::string error = res.error();
    res.Clear();
    res.SetStatus(status);
    res.SetError(error);
  });
  server.SetErrorHandler([](Request& req, Response& res, std::string_view what) {
    Log(Level::kError, req.Path() + ": " + std::string(what));
    res.Clear();
  });
}

}  // namespace notification
