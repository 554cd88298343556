// The one writer of the back ends' answers.
#include "bll/backend/reply.h"

#include "bll/backend/answer.h"

namespace bll::backend {

// Builds each kind of answer as a Reply and turns it into a response in one place. The factories
// fill only the members of their own kind; Write tests these in a fixed order, error, unknown
// failure, view, then bytes, and a Reply with none of them set becomes an empty 200.
Reply Reply::View(nlohmann::ordered_json view, int status) {
  Reply r;
  r.status_ = status;
  r.view_ = std::move(view);
  return r;
}

Reply Reply::Bytes(std::string body, std::string content_type) {
  Reply r;
  r.bytes_.emplace(std::move(body), std::move(content_type));
  return r;
}

Reply Reply::UnknownFailure(std::string text) {
  Reply r;
  r.unknown_ = true;
  r.log_text_ = std::move(text);
  return r;
}

// Works only on a temporary or moved Reply, whose contents move into the result.
Reply Reply::WithLogText(std::string text) && {
  log_text_ = std::move(text);
  return std::move(*this);
}

void Reply::Write(platform::http::Response& res, bll::Error (*localize)(const bll::Error&)) const {
  if (error_) return AnswerError(res, localize ? localize(*error_) : *error_);
  if (unknown_) {
    res.SetError(log_text_.value_or(""));
    return res.SetJson(500, nlohmann::json{{"message", "Internal Server Error"}});
  }
  if (view_) {
    AnswerJson(res, status_, *view_);
  } else if (bytes_) {
    res.SetBody(bytes_->first, bytes_->second);
  } else {
    res.SetStatus(200);
  }
  if (log_text_) res.SetError(*log_text_);
}

}  // namespace bll::backend
