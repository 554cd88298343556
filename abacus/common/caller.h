// The caller of a request: the identity headers, the root user taken from
// the token, and caller authentication through the outside URL.
#pragma once

#include <cstdint>
#include <string>

#include "platform/http/request.h"

namespace abacus {

struct Caller {
  std::string token;         // "x-us-token" as received; "" when absent
  int64_t auth_type = 0;     // "x-us-authtype" as a decimal; 0 when absent or not a number
  std::string root_user_id;  // from the token; "" when none can be taken
};

// Reads the headers and derives the root user (RootUserIdByToken).
Caller ReadCaller(const platform::http::Request& req);

// Auth type 1: a token of exactly two "_"-separated parts; auth type 2:
// exactly four; the id is the first part. Anything else gives "" and an
// error line that names the case but never the token.
std::string RootUserIdByToken(int64_t auth_type, const std::string& token);

// One GET of `url` with the caller's headers ("x-us-authtype",
// "x-us-token", empty "accept-language" and "time-zone"). True only for an
// answer 200 whose JSON object has a numeric "ret" equal to 1 and, when
// present, a numeric "error". Nothing is cached or retried.
bool DoAuth(const std::string& url, const Caller& caller);

}  // namespace abacus
