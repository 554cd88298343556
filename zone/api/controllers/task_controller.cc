// Handlers of the task routes: bind, call the task service, answer.
#include "zone/api/controllers/task_controller.h"

#include <nlohmann/json.hpp>

#include "osvik/utils/log/log.h"
#include "zone/api/auth.h"
#include "zone/api/http_io.h"

namespace zone::api {

using platform::http::Request;
using platform::http::Response;
using transfer::CommonRsp;

namespace {

// Turns the calls of transfer deployments into task service calls made in the name of a caller.
// That caller is the issuer ManageCenterAuth stored on the request, or an empty codename when the
// guard's check is off and nothing was stored. Each handler decodes its body first and answers an
// invalid parameter without calling the service if that fails.
service::Caller callerOf(const Request& req) {
  const auto* codename = req.ValueAs<std::string>(kManageCenterValue);
  return service::Caller{codename ? *codename : std::string()};
}

void invalidTaskParam(Response& res, const platform::Status& why) {
  OSVIK_ERRORF("invalid param: %s\n", why.message());
  Respond(res, CommonRsp::Fail(transfer::ErrInvalidParam));
}

void upload(service::Services& s, Request& req, Response& res) {
  transfer::msg::UploadReq body;
  if (auto st = BindJson(req, &body); !st.ok()) return invalidTaskParam(res, st);
  RespondWith(res, s.task_service->Upload(callerOf(req), std::move(body)));
}

void download(service::Services& s, Request& req, Response& res) {
  transfer::msg::DownloadReq body;
  if (auto st = transfer::msg::Decode(req.Body(), &body); !st.ok()) return invalidTaskParam(res, st);
  RespondWith(res, s.task_service->Download(callerOf(req), body));
}

void kestoTest(service::Services& s, Request& req, Response& res) {
  transfer::msg::KestoTestTaskReq body;
  if (auto st = BindJson(req, &body); !st.ok()) return invalidTaskParam(res, st);
  // The body is parsed a second time only to look at its top level, so [] or null is refused here
  // even if binding let it through. Parsing without exceptions gives a discarded value on bad
  // text, which is not an object either.
  const std::string& text = req.Body();
  auto j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (!j.is_object()) return invalidTaskParam(res, {platform::Code::kInvalid, "kesto test: body is not an object"});
  RespondWith(res, s.task_service->KestoTest(callerOf(req), body));
}

void stopTasks(service::Services& s, Request& req, Response& res) {
  std::vector<std::string> ids;
  // Logged before decoding, so a body that is then refused still shows up in the debug log.
  LogRequestBody(req);
  if (auto st = transfer::msg::Decode(req.Body(), &ids); !st.ok()) return invalidTaskParam(res, st);
  auto r = s.task_service->StopTasks(callerOf(req), ids);
  // Ids without a route do not turn the answer into a failure; they are listed in the result. For
  // ["t1","t2"] with t2 left over, the result is {"unrouted":["t2"]}, and with none left over it
  // is null.
  if (r.unrouted.empty()) return Respond(res, CommonRsp::Json("null"));
  Respond(res, CommonRsp::Json(nlohmann::json{{"unrouted", r.unrouted}}.dump()));
}

void deleteFiles(service::Services& s, Request& req, Response& res) {
  std::vector<transfer::msg::FileInfo> files;
  if (auto st = BindJson(req, &files); !st.ok()) return invalidTaskParam(res, st);
  // No outcome is read from this call, so the null answer means that the list was accepted, not
  // that each file is gone.
  s.task_service->DeleteFiles(callerOf(req), std::move(files));
  Respond(res, CommonRsp::Json("null"));
}

}  // namespace

void RegisterTaskRoutes(const platform::http::RouteGroup& group, service::Services& services) {
  // The handlers capture this pointer by value because they run long after this function has
  // returned.
  auto* s = &services;
  auto guarded = group.Group("");
  guarded.Use(ManageCenterAuth(services));
  guarded.Post("/download", [s](Request& req, Response& res) { download(*s, req, res); });
  guarded.Post("/upload", [s](Request& req, Response& res) { upload(*s, req, res); });
  guarded.Post("/tasks/stop", [s](Request& req, Response& res) { stopTasks(*s, req, res); });
  guarded.Delete("/files", [s](Request& req, Response& res) { deleteFiles(*s, req, res); });
  guarded.Post("/kesto_test", [s](Request& req, Response& res) { kestoTest(*s, req, res); });
}

}  // namespace zone::api
