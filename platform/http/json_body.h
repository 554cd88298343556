// Parsing a request or response body as JSON into a Result.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/base/result.h"

namespace platform::http {

// kInvalid "empty body" or "malformed JSON body: <parser's text>" (a text
// nested deeper than kMaxJsonDepth is refused before it is parsed).
Result<nlohmann::json> ParseJsonBody(const std::string& body);

}  // namespace platform::http
