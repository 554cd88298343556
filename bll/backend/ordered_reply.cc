// The answer to an unknown failure.
#include "bll/backend/ordered_reply.h"

namespace bll::backend {

void AnswerUnknownFailure(platform::http::Response& res, const std::string& text) {
  res.SetError(text);
  res.SetJson(500, nlohmann::json{{"message", "Internal Server Error"}});
}

}  // namespace bll::backend
