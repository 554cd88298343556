// Answers a failed request with an administration error: its status and
// {"errno", "errmsg"}, and its text for the access log.
#pragma once

#include <nlohmann/json.hpp>

#include "admin/api/msg/error.h"
#include "platform/http/response.h"

namespace bll::backend {

void AnswerError(platform::http::Response& res, const admin::msg::Error& err);

// Answers `value` with its keys in the order they were set (the views'
// order), which Response::SetJson, taking an unordered object, would sort.
void AnswerJson(platform::http::Response& res, int status, const nlohmann::ordered_json& value);
// As above with status 200.
void AnswerJson(platform::http::Response& res, const nlohmann::ordered_json& view);

}  // namespace bll::backend
