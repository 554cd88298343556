// The company back end's error table: the administration error record and
// table with the company back end's own entries and texts. Operations
// shared with the platform back end return the platform's values; the
// company handlers answer through Answer, which gives them this table's
// texts.
#pragma once

#include "bll/error.h"
#include "platform/http/response.h"

namespace company::msg {

using bll::Error;

inline const Error ErrLogInFailed{500, 159, "account or password error"};
inline const Error ErrOnlyLetterNumber{400, 238, "can only enter English letters and numbers"};
inline const Error ErrEmailError{400, 243, "email error"};

// `err` in this table's words: 238 and 243 without a text get theirs;
// every other value is the same here.
Error Localize(const Error& err);

// Answers a failed request with Localize(err).
void Answer(platform::http::Response& res, const Error& err);

}  // namespace company::msg
