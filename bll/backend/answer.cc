// The error answer.
#include "bll/backend/answer.h"

namespace bll::backend {

void AnswerError(platform::http::Response& res, const admin::msg::Error& err) {
  res.SetStatus(err.http_code);
  res.SetBody(err.JSON(), std::string(platform::http::kJsonContentType));
  res.SetError(err.Text());
}

void AnswerJson(platform::http::Response& res, const nlohmann::ordered_json& view) {
  res.SetStatus(200);
  res.SetBody(view.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
              std::string(platform::http::kJsonContentType));
}

}  // namespace bll::backend
