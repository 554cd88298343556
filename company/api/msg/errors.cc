// The company error table.
#include "company/api/msg/errors.h"

#include "bll/backend/answer.h"

namespace company::msg {

// Status and code must both match and the text must be empty: {400, 238, ""} gains this table's
// text, while {400, 238, "given text"} passes unchanged.
Error Localize(const Error& err) {
  if (err.reason.empty() && err.http_code == ErrOnlyLetterNumber.http_code && err.code == ErrOnlyLetterNumber.code) {
    return ErrOnlyLetterNumber;
  }
  if (err.reason.empty() && err.http_code == ErrEmailError.http_code && err.code == ErrEmailError.code) {
    return ErrEmailError;
  }
  return err;
}

void Answer(platform::http::Response& res, const Error& err) { bll::backend::AnswerError(res, Localize(err)); }

}  // namespace company::msg
