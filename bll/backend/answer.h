// Answers a failed request with an administration error: its status and
// {"errno", "errmsg"}, and its text for the access log.
#pragma once

#include <nlohmann/json.hpp>

#include "admin/api/msg/error.h"
#include "platform/http/response.h"

namespace bll::backend {

void AnswerError(platform::http::Response& res, const admin::msg::Error& err);

// Answers 200 with `view` as JSON in the view's own key order.
void AnswerJson(platform::http::Response& res, const nlohmann::ordered_json& view);

}  // namespace bll::backend
