// Refusals of request bodies nested too deeply or too large.
#include "transfer/api/msg/deep_json.h"

#include "transfer/api/msg/error.h"
#include "transfer/api/msg/response.h"

namespace transfer {

// Answers a body the server refused: status 413 when it is too large, the usual invalid-parameter
// answer otherwise.
platform::http::RefusalHandler RefusalAnswer() {
  return [](platform::http::Request&, platform::http::Response& res, platform::http::Refusal why) {
    // Copied before WriteResponse touches the response and put back last, so the refusal's own
    // error text is kept.
    const std::string error = res.error();
    if (why == platform::http::Refusal::kBodyTooLarge) {
      WriteResponse(CommonRsp::Fail(Error{413, ErrInvalidParam.code, ErrInvalidParam.reason}), &res);
    } else {
      WriteResponse(CommonRsp::Fail(ErrInvalidParam), &res);
    }
    res.SetError(error);
  };
}

}  // namespace transfer
