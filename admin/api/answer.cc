// The error answer.
#include "admin/api/answer.h"

namespace admin::api {

void AnswerError(platform::http::Response& res, const msg::Error& err) {
  res.SetStatus(err.http_code);
  res.SetBody(err.JSON(), std::string(platform::http::kJsonContentType));
  res.SetError(err.Text());
}

}  // namespace admin::api
