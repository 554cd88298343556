// Ordered JSON replies.
#include "bll/backend/ordered_reply.h"

namespace bll::backend {

void AnswerOrdered(platform::http::Response& res, int status, const nlohmann::ordered_json& body) {
  res.SetStatus(status);
  res.SetBody(body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
              std::string(platform::http::kJsonContentType));
}

void AnswerUnknownFailure(platform::http::Response& res, const std::string& text) {
  res.SetError(text);
  res.SetJson(500, nlohmann::json{{"message", "Internal Server Error"}});
}

}  // namespace bll::backend
