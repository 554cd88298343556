// Refusal of request bodies nested too deeply.
#include "transfer/api/msg/deep_json.h"

#include <string>

#include "platform/base/json_depth.h"
#include "transfer/api/msg/error.h"
#include "transfer/api/msg/response.h"

namespace transfer {

platform::http::Middleware RefuseDeepJson() {
  return [](platform::http::Request& req, platform::http::Response& res, const platform::http::Next& next) {
    if (platform::JsonDepthWithin(req.Body())) return next();
    WriteResponse(CommonRsp::Fail(ErrInvalidParam), &res);
    res.SetError("body nested deeper than " + std::to_string(platform::kMaxJsonDepth) + " levels");
  };
}

}  // namespace transfer
