// Text form of the service error.
#include "transfer/msg/error.h"

#include "transfer/msg/json_fields.h"

namespace transfer {

// Gives the service error its log text and its JSON form, and builds errors that have no table
// entry; only the log text shows the HTTP status.
std::string Error::ToString() const {
  return "<Error(http:" + std::to_string(http_code) + " code:" + std::to_string(code) + " reason:" + reason + ")>";
}

void to_json(nlohmann::json& j, const Error& e) { j = nlohmann::json{{"errno", e.code}, {"errmsg", e.reason}}; }

void from_json(const nlohmann::json& j, Error& e) {
  json_fields::RequireObject(j, "error");
  // A JSON null leaves the error's previous values in place.
  if (j.is_null()) return;
  json_fields::Get(j, "errno", &e.code);
  json_fields::Get(j, "errmsg", &e.reason);
}

Error AdHocError(std::string reason) { return Error{500, kAdHocErrorCode, std::move(reason)}; }

}  // namespace transfer
