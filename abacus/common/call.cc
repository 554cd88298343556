// The checks of a request and the reply writer.
#include "abacus/common/call.h"

#include <exception>

#include "abacus/common/log.h"
#include "abacus/common/params.h"

namespace abacus {

// Serve builds one Call per request, runs the handler's body on it, and only afterwards renders
// the reply into the response. The checks read the query or the caller and leave any refusal in
// the same reply, so a body needs nothing more than an early return. An exception that leaves the
// body also ends as a reply error.
bool Call::Dates(DateRange* out, bool daily) {
  for (auto [name, slot] : {std::pair{"dt_start", &out->dt_start}, std::pair{"dt_end", &out->dt_end}}) {
    auto d = NormaliseDate(req_.Query(name));
    if (!d) {
      reply_.Fail(kErrBadParam, 400);
      return false;
    }
    *slot = *d;
  }
  // Runs after the loop because DaysBetween needs both dates normalised. Exactly 3660 days still
  // passes, and a dt_end before dt_start gives a negative count, which this bound does not refuse.
  if (daily && DaysBetween(out->dt_start, out->dt_end) > kMaxRangeDays) {
    LogInfo("range of more than " + std::to_string(kMaxRangeDays) + " days refused: " + out->dt_start + " to " +
            out->dt_end);
    reply_.Fail(kErrBadParam, 400);
    return false;
  }
  return true;
}

bool Call::RequiredId(const char* name, std::string* out) {
  *out = req_.Query(name);
  if (out->empty()) {
    reply_.Fail(kErrBadParam, 400);
    return false;
  }
  return true;
}

bool Call::Authorised(int refused_status) {
  if (!app_.auth_mode || DoAuth(app_.auth_url, caller_)) return true;
  reply_.Fail(kErrNotAuthorised, refused_status);
  return false;
}

bool Call::HasCallerId(int refused_status) {
  if (!caller_.root_user_id.empty()) return true;
  reply_.Fail(kErrNotAuthorised, refused_status);
  return false;
}

bool Call::TimeZone(int64_t* out) {
  *out = ReadInt(req_.Query("time_zone"));
  if (ValidTimeZone(*out)) return true;
  reply_.Fail(kErrBadParam, 400);
  return false;
}

void Serve(const App& app, platform::http::Request& req, platform::http::Response& res,
           const std::function<void(Call&)>& body) {
  Call call(app, req);
  try {
    body(call);
  } catch (const std::exception& e) {
    // The error code is replaced but an earlier status stays: a body that set 158 with 400 and
    // then threw answers 182 with 400.
    call.reply().Fail(kErrInternal, 500);
    LogError(std::string("handler failed: ") + e.what() + " [" + req.Path() + "]");
  } catch (...) {
    call.reply().Fail(kErrInternal, 500);
    LogError("handler failed: unknown fault [" + req.Path() + "]");
  }
  std::string text = call.reply().Text();
  // Logged before the text is moved into the response; at most its first 256 bytes are written.
  if (app.show_rsp) LogTrace("[http rsp]: " + text.substr(0, 256) + " ...");
  res.SetBody(std::move(text), std::string(platform::http::kJsonContentType));
  res.SetStatus(call.reply().status());
}

}  // namespace abacus
