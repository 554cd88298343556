// Writes a CommonRsp as an HTTP answer.
#include "transfer/msg/response.h"

namespace transfer {

void WriteResponse(const CommonRsp& rsp, platform::http::Response* out) {
  if (rsp.error) {
    out->SetStatus(rsp.error->http_code);
    out->SetBody(msg::Encode(*rsp.error), std::string(platform::http::kJsonContentType));
    return;
  }
  out->SetStatus(200);
  out->SetBody(rsp.result, std::string(platform::http::kJsonContentType));
}

}  // namespace transfer
