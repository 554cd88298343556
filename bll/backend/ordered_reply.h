// Replies whose JSON members keep the order they were written in, and the
// answer to a failure that is none of the error table's.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/http/response.h"

namespace bll::backend {

// `status` with the JSON text of `body`, members in their written order.
void AnswerOrdered(platform::http::Response& res, int status, const nlohmann::ordered_json& body);

// 500 {"message":"Internal Server Error"}, as the server answers a failure
// it does not know; `text` goes to the access log only.
void AnswerUnknownFailure(platform::http::Response& res, const std::string& text);

}  // namespace bll::backend
