// Route tables and the request-logging filter.
#include "abacus/controllers/routes.h"

#include <string>

#include "abacus/common/call.h"
#include "abacus/common/log.h"
#include "abacus/common/reply.h"
#include "abacus/controllers/company_controllers.h"
#include "abacus/controllers/figures_controllers.h"
#include "abacus/controllers/realtime_controllers.h"

namespace abacus::controllers {
namespace {

using platform::http::Request;
using platform::http::Response;

// Any other method on a route: the service's own refusal, {"error":158}
// with status 405, rather than the framework's 404 of an unknown path.
void wrongMethod(Call& call) { call.reply().Fail(kErrBadParam, 405); }

// Every route answers GET (HEAD as GET) and refuses the other methods the
// listener takes.
void route(platform::http::Server& server, const App& app, const char* path, void (*handler)(Call&)) {
  server.Root().Get(path, [&app, handler](Request& req, Response& res) { Serve(app, req, res, handler); });
  for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
    server.Root().Handle(method, path, [&app](Request& req, Response& res) {
      Serve(app, req, res, wrongMethod);
      res.SetHeader("Allow", "GET, HEAD");
    });
  }
}

void index(Call&) {}

// A request the server refuses before routing (a body over the limit or
// nested too deeply): {"error":158} with the refusal's status.
void refused(Request&, Response& res, platform::http::Refusal) {
  Reply reply;
  reply.Fail(kErrBadParam, res.status());
  res.SetBody(reply.Text(), std::string(platform::http::kJsonContentType));
  res.SetStatus(reply.status());
}

// Logs "<prefix> <method> <target> [<peer>]" for every request but those
// whose target is exactly `quiet`.
void logRequests(platform::http::Server& server, std::string prefix, std::string quiet) {
  server.Use([prefix, quiet](Request& req, Response&, const platform::http::Next& next) {
    if (req.Target() != quiet) {
      LogInfo(prefix + " " + req.Method() + " " + req.Target() + " [" + req.RemoteAddr() + ":" +
              std::to_string(req.RemotePort()) + "]");
    }
    next();
  });
}

}  // namespace

void SetupPublic(platform::http::Server& server, const App& app) {
  server.SetRefusalHandler(refused);
  logRequests(server, "[http]", "/index.html");
  route(server, app, "/index.html", index);
  route(server, app, "/zerin/api/v1/stat/root/daily", GetRootDaily);
  route(server, app, "/zerin/api/v1/stat/root/sum", GetRootSum);
  route(server, app, "/zerin/api/v1/stat/root/total", GetRootTotal);
  route(server, app, "/zerin/api/v1/stat/project/daily", GetProjectDaily);
  route(server, app, "/zerin/api/v1/stat/project/sum", GetProjectSum);
  route(server, app, "/zerin/api/v1/stat/project/total", GetProjectTotal);
  route(server, app, "/zerin/api/v1/stat/user/daily", GetUserDaily);
  route(server, app, "/zerin/api/v1/stat/user/sum", GetUserSum);
  route(server, app, "/zerin/api/v1/stat/user/total", GetUserTotal);
  route(server, app, "/zerin/api/v1/stat/overview/daily", GetOverViewDaily);
  route(server, app, "/zerin/api/v1/stat/overview/sum", GetOverViewSum);
  route(server, app, "/zerin/api/v1/stat/company/daily", GetCompanyDaily);
  route(server, app, "/zerin/api/v1/stat/company/sum", GetCompanySum);
  route(server, app, "/zerin/api/v1/stat/root/realtime", GetRootRealTime);
}

void SetupInternal(platform::http::Server& server, const App& app) {
  server.SetRefusalHandler(refused);
  logRequests(server, "[http internal]", "");
  route(server, app, "/abacus_private/api/v1/stat/root/realtime", PrivateGetRootRealTime);
  route(server, app, "/zerin/api/v1/stat/overview/daily", InternalOverViewDaily);
  route(server, app, "/zerin/api/v1/stat/overview/sum", InternalOverViewSum);
}

}  // namespace abacus::controllers
