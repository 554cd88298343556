// The error answer.
#include "bll/backend/answer.h"

#include "osvik/utils/log/log.h"
#include "platform/db/db.h"

namespace bll::backend {

void AnswerError(platform::http::Response& res, const bll::Error& err) {
  // A database failure's statement goes to the logs, never to the client.
  const std::string_view text = platform::db::WithoutStatement(err.reason);
  bll::Error shown = err;
  // Address and length are compared instead of the characters: if either differs, something was
  // cut from the reason, and only then is the full text logged here.
  if (text.data() != err.reason.data() || text.size() != err.reason.size()) {
    OSVIK_ERRORF("[AnswerError] %s\n", err.Text().c_str());
    shown.reason = std::string(text);
  }
  res.SetStatus(shown.http_code);
  res.SetBody(shown.JSON(), std::string(platform::http::kJsonContentType));
  // Taken from `err`, not `shown`, so the access log gets the uncut reason while the body does
  // not.
  res.SetError(err.Text());
}

void AnswerJson(platform::http::Response& res, int status, const nlohmann::ordered_json& value) {
  res.SetJson(status, value);
}

void AnswerJson(platform::http::Response& res, const nlohmann::ordered_json& view) { AnswerJson(res, 200, view); }

}  // namespace bll::backend
