// POST /files/:id/transfer: reads the caller's transfer request and hands
// it to the core, which checks, prepares the file job and has the file's
// zone start the task (core/transfer_request.h).
#include "transfer/api/controllers.h"
#include "transfer/api/http_io.h"

namespace transfer::api {

CommonRsp Transfer(const App& app, const Request& req) {
  TransferReq body;
  if (!BindJson(app, req, &body, BindMode::kAlways).ok()) return CommonRsp::Fail(ErrInvalidParam);
  auto answer = app.core->RequestTransfer(CtxUserId(req), req.Param("id"), ClientIp(req), body);
  if (!answer.ok()) return CommonRsp::Fail(answer.fault().AsError());
  return CommonRsp::Json(std::move(answer).value());
}

}  // namespace transfer::api
