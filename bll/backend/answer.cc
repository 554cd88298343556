// The error answer.
#include "bll/backend/answer.h"

namespace bll::backend {

void AnswerError(platform::http::Response& res, const admin::msg::Error& err) {
  res.SetStatus(err.http_code);
  res.SetBody(err.JSON(), std::string(platform::http::kJsonContentType));
  res.SetError(err.Text());
}

}  // namespace bll::backend
