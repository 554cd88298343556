// Answers a failed request with an administration error: its status and
// {"errno", "errmsg"}, and its text for the access log.
#pragma once

#include "admin/api/msg/error.h"
#include "platform/http/response.h"

namespace bll::backend {

void AnswerError(platform::http::Response& res, const admin::msg::Error& err);

}  // namespace bll::backend
