// The error answer.
#include "bll/backend/answer.h"

namespace bll::backend {

void AnswerError(platform::http::Response& res, const bll::Error& err) {
  res.SetStatus(err.http_code);
  res.SetBody(err.JSON(), std::string(platform::http::kJsonContentType));
  res.SetError(err.Text());
}

void AnswerJson(platform::http::Response& res, int status, const nlohmann::ordered_json& value) {
  res.SetJson(status, value);
}

void AnswerJson(platform::http::Response& res, const nlohmann::ordered_json& view) { AnswerJson(res, 200, view); }

}  // namespace bll::backend
