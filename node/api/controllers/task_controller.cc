// Task, stop and deletion handlers.
#include "node/api/controllers/task_controller.h"

#include "osvik/utils/log/log.h"
#include "transfer/msg/json_codec.h"
#include "transfer/msg/response.h"

namespace node::api {
namespace {

using transfer::CommonRsp;

// Turns HTTP requests into task-layer calls and writes each outcome as a common response. The
// three task-creating handlers share serveTask, which decodes the body, makes the call and answers
// with the value or the fault. The stop and delete handlers loop over a decoded list and send one
// answer for the whole list.
constexpr size_t kLoggedAnswerBytes = 256;

// Logs the answer's first bytes at level 7 and writes it.
void respond(const CommonRsp& rsp, platform::http::Response& res) {
  // Written before the logging, which reads the finished text back from res.
  transfer::WriteResponse(rsp, &res);
  if (osvik::log::Std().Enabled(osvik::log::kDebug)) {
    OSVIK_DEBUGF("[http rsp]: %s ...\n", std::string_view(res.body()).substr(0, kLoggedAnswerBytes));
  }
}

// Reads the body into *out, logging it at level 7 first when `log_body`.
template <class T>
bool bindJSON(const platform::http::Request& req, T* out, bool log_body = true) {
  // Logged before decoding, so a body that fails to parse still shows up in the log.
  if (log_body) OSVIK_DEBUGF("[http] (%s %s) %s\n", req.Method(), req.Path(), req.Body());
  if (req.Body().empty()) return false;
  return transfer::msg::Decode(req.Body(), out).ok();
}

// Req is the body type to decode, and call maps it to a result. An empty or undecodable body is
// answered as an invalid parameter and never reaches call.
template <class Req, class Call>
void serveTask(platform::http::Request& req, platform::http::Response& res, const Call& call) {
  Req body;
  if (!bindJSON(req, &body)) return respond(CommonRsp::Fail(transfer::ErrInvalidParam), res);
  auto out = call(body);
  if (!out.ok()) return respond(CommonRsp::Fail(out.fault()), res);
  respond(CommonRsp::Of(*out), res);
}

}  // namespace

void TaskController::Upload(platform::http::Request& req, platform::http::Response& res) {
  serveTask<transfer::msg::UploadReq>(req, res, [this](const auto& b) { return tasks_->CreateUploadTask(b); });
}

void TaskController::Download(platform::http::Request& req, platform::http::Response& res) {
  serveTask<transfer::msg::DownloadReq>(req, res, [this](const auto& b) { return tasks_->CreateDownloadTask(b); });
}

void TaskController::KestoTest(platform::http::Request& req, platform::http::Response& res) {
  serveTask<transfer::msg::KestoTestTaskReq>(req, res,
                                             [this](const auto& b) { return tasks_->CreateKestoTestTask(b); });
}

void TaskController::StopTasks(platform::http::Request& req, platform::http::Response& res) {
  std::vector<std::string> ids;
  // The false keeps the list of ids out of the log.
  if (!bindJSON(req, &ids, false)) return respond(CommonRsp::Fail(transfer::ErrInvalidParam), res);
  // The result of each stop is dropped, so one that fails neither ends the loop nor changes the
  // answer.
  for (const auto& id : ids) (void)tasks_->StopTask(id);
  respond(CommonRsp(), res);
}

void TaskController::DeleteFiles(platform::http::Request& req, platform::http::Response& res) {
  std::vector<transfer::msg::FileInfo> files;
  if (!bindJSON(req, &files)) return respond(CommonRsp::Fail(transfer::ErrInvalidParam), res);
  CommonRsp result;
  for (const auto& f : files) {
    auto r = tasks_->DeleteFile(f);
    if (r.ok()) continue;
    OSVIK_ERRORF("delete file %s (%s) failed: %s\n", f.id, f.storage, r.fault().ToString());
    // Only the first fault is kept. If the second and third of three files fail, both are logged
    // and the answer carries the second's.
    if (!result.error) result = CommonRsp::Fail(r.fault());
  }
  respond(result, res);
}

void TaskController::DeletePackage(platform::http::Request&, platform::http::Response& res) {
  respond(CommonRsp(), res);
}

}  // namespace node::api
