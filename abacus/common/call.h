// One request on its way through a handler: the caller, the query, the
// checks that end it with an error, and the reply writer around the
// handler's body.
#pragma once

#include <functional>
#include <string>

#include "abacus/common/app.h"
#include "abacus/common/caller.h"
#include "abacus/common/reply.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace abacus {

struct DateRange {
  std::string dt_start, dt_end;  // YYYY-MM-DD
};

// Every check sets the reply's error and status and returns false when it
// fails; the handler then returns at once.
class Call {
 public:
  Call(const App& app, const platform::http::Request& req) : app_(app), req_(req), caller_(ReadCaller(req)) {}

  const App& app() const { return app_; }
  const Caller& caller() const { return caller_; }
  Reply& reply() { return reply_; }
  // A query parameter; "" when absent.
  std::string Query(const char* name) const { return req_.Query(name); }

  // dt_start, then dt_end, each normalised; with `daily`, a range of more
  // than kMaxRangeDays days is refused too. 158 / 400.
  bool Dates(DateRange* out, bool daily);
  // A required, non-empty parameter. 158 / 400.
  bool RequiredId(const char* name, std::string* out);
  // Caller authentication when it is on. 101 / `refused_status`.
  bool Authorised(int refused_status = 400);
  // A caller id must have come from the token. 101 / `refused_status`.
  bool HasCallerId(int refused_status = 400);
  // time_zone within -12..12 (absent or not a number: 0). 158 / 400.
  bool TimeZone(int64_t* out);
  // A failed query: 199 / 500.
  void QueryFailed() { reply_.Fail(kErrQuery, 500); }
  void NotAuthorised(int status = 400) { reply_.Fail(kErrNotAuthorised, status); }

 private:
  const App& app_;
  const platform::http::Request& req_;
  Caller caller_;
  Reply reply_;
};

// Runs `body` and answers its reply: a fault that escapes it answers 182
// (status 500 unless one was set) and is logged; the service goes on.
void Serve(const App& app, platform::http::Request& req, platform::http::Response& res,
           const std::function<void(Call&)>& body);

}  // namespace abacus
