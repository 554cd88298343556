// The view answer.
#include "bll/backend/answer_view.h"

namespace bll::backend {

void AnswerView(platform::http::Response& res, const nlohmann::ordered_json& view) {
  res.SetStatus(200);
  // Bytes that are not valid UTF-8 become U+FFFD; with the default handler dump would throw
  // instead.
  res.SetBody(view.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
              std::string(platform::http::kJsonContentType));
}

}  // namespace bll::backend
