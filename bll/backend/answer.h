// Answers a request: a failure with an administration error (its status
// and {"errno", "errmsg"}, and its text for the access log), a success
// with a view in the view's own key order.
#pragma once

#include <nlohmann/json.hpp>

#include "bll/error.h"
#include "platform/http/response.h"

namespace bll::backend {

// A reason that holds a failed statement (platform/db's message) is
// answered without it, the whole text logged at error level and kept for
// the access log.
void AnswerError(platform::http::Response& res, const bll::Error& err);
// `status` and the JSON text of `value`, keys in the order they were set
// (the views' order); text that is not valid UTF-8 is replaced by U+FFFD.
void AnswerJson(platform::http::Response& res, int status, const nlohmann::ordered_json& value);
// As above with status 200.
void AnswerJson(platform::http::Response& res, const nlohmann::ordered_json& view);

}  // namespace bll::backend
