// Refusals of request bodies nested too deeply or too large.
#include "transfer/msg/deep_json.h"

#include "transfer/msg/error.h"
#include "transfer/msg/response.h"

namespace transfer {

platform::http::RefusalHandler RefusalAnswer() {
  return [](platform::http::Request&, platform::http::Response& res, platform::http::Refusal why) {
    const std::string error = res.error();
    if (why == platform::http::Refusal::kJsonTooDeep) {
      WriteResponse(CommonRsp::Fail(ErrInvalidParam), &res);
    } else if (why == platform::http::Refusal::kBusy) {
      // Not the client's fault: the error of a failure with no entry.
      Error busy = AdHocError(std::string(platform::http::RefusalReason(why)));
      busy.http_code = res.status();
      WriteResponse(CommonRsp::Fail(busy), &res);
    } else {
      // The request's fault, with the refusal's status (413, 400, 408, 414, 431).
      WriteResponse(CommonRsp::Fail(Error{res.status(), ErrInvalidParam.code, ErrInvalidParam.reason}), &res);
    }
    res.SetError(error);
  };
}

}  // namespace transfer
