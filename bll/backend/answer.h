// Answers a failed request with an administration error: its status and
// {"errno", "errmsg"}, and its text for the access log.
#pragma once

#include <nlohmann/json.hpp>

#include "admin/api/msg/error.h"
#include "platform/http/response.h"

namespace bll::backend {

void AnswerError(platform::http::Response& res, const admin::msg::Error& err);

// Answers `value` with `status`, its keys in the order they were put in
// (the views' order); text that is not valid UTF-8 becomes U+FFFD.
void AnswerJson(platform::http::Response& res, int status, const nlohmann::ordered_json& value);

}  // namespace bll::backend
