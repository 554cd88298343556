// The answer writer of the transfer, zone and node APIs: an error as its HTTP
// status with {"errno","errmsg"}, a success as 200 with the result's JSON.
#pragma once

#include "platform/http/response.h"
#include "transfer/msg/common_rsp.h"

namespace transfer {

void WriteResponse(const CommonRsp& rsp, platform::http::Response* out);

}  // namespace transfer
