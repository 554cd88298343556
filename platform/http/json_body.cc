// Parsing a request or response body as JSON into a Result.
#include "platform/http/json_body.h"

#include "platform/base/json_depth.h"

namespace platform::http {

Result<nlohmann::json> ParseJsonBody(const std::string& body) {
  if (body.empty()) return Status(Code::kInvalid, "empty body");
  if (!JsonDepthWithin(body))
    return Status(Code::kInvalid,
                  "malformed JSON body: nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return Status(Code::kInvalid, std::string("malformed JSON body: ") + e.what());
  }
}

}  // namespace platform::http
