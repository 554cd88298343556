// The answer to a failure that is none of the error table's (ordered JSON
// replies: AnswerJson of bll/backend/answer.h).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "bll/backend/answer.h"
#include "platform/http/response.h"

namespace bll::backend {

// 500 {"message":"Internal Server Error"}, as the server answers a failure
// it does not know; `text` goes to the access log only.
void AnswerUnknownFailure(platform::http::Response& res, const std::string& text);

}  // namespace bll::backend
