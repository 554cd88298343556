// Parsing a request or response body as JSON into a Result.
#include "platform/http/json_body.h"

namespace platform::http {

Result<nlohmann::json> ParseJsonBody(const std::string& body) {
  if (body.empty()) return Status(Code::kInvalid, "empty body");
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return Status(Code::kInvalid, std::string("malformed JSON body: ") + e.what());
  }
}

}  // namespace platform::http
