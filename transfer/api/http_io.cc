// Answer writer, JSON binding, paging and client address of the transfer API.
#include "transfer/api/http_io.h"

#include <charconv>

#include "transfer/msg/response.h"

namespace transfer::api {

std::string CtxUserId(const platform::http::Request& req) {
  const std::string* id = req.ValueAs<std::string>(kCtxUserId);
  return id != nullptr ? *id : std::string();
}

void Respond(const App& app, const CommonRsp& rsp, platform::http::Response* out) {
  // The level is tested first so that the text is not built when debug logging is off.
  if (app.config.api.show_rsp && osvik::log::Std().Enabled(osvik::log::kDebug)) {
    // rsp.result is already JSON text and is inserted unquoted. One of the two fields is always
    // null.
    std::string whole = "{\"Error\":" + (rsp.error ? msg::Encode(*rsp.error) : std::string("null")) +
                        ",\"Result\":" + (rsp.error ? std::string("null") : rsp.result) + "}";
    // Cuts bytes, not characters, and affects the log line alone; the client gets the full answer.
    if (whole.size() > 256) whole.resize(256);
    OSVIK_DEBUGF("[http rsp]: %s ...\n", whole);
  }
  WriteResponse(rsp, out);
}

// Returns a reference to the body held by req, so it must not be used after req is gone.
const std::string& BodyForBinding(const App& app, const platform::http::Request& req, BindMode mode) {
  bool log = mode == BindMode::kAlways || (mode == BindMode::kShowReq && app.config.api.show_req);
  if (log) OSVIK_DEBUGF("[http] (user:%s) (%s %s) %s\n", CtxUserId(req), req.Method(), req.Path(), req.Body());
  return req.Body();
}

namespace {

bool parseInt(const std::string& text, long long* out) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, *out);
  // The whole text must be consumed: "20" passes, "20x" and " 20" do not. "-3" does parse, and
  // ParsePagination then refuses it.
  return ec == std::errc() && p == end;
}

}  // namespace

std::optional<Pagination> ParsePagination(const platform::http::Request& req) {
  return ParsePagination(req.Query("page_size"), req.Query("page_num"));
}

std::optional<Pagination> ParsePagination(const std::string& page_size, const std::string& page_num) {
  long long size = 0;
  long long num = 0;
  if (!parseInt(page_size, &size) || !parseInt(page_num, &num)) return std::nullopt;
  // The range is checked while the values are still long long, so the casts to int below cannot
  // lose digits.
  if (size <= 0 || num <= 0 || size > INT32_MAX || num > INT32_MAX) return std::nullopt;
  Pagination p;
  p.per_size = static_cast<int>(size);
  p.no = static_cast<int>(num);
  return p;
}

std::vector<std::string> ClearRepeatStrings(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) {
    bool seen = false;
    // Compares with each text kept so far, so the cost grows with the square of the list's length.
    // "b", "a", "b" gives "b", "a".
    for (const auto& kept : out) {
      if (kept == s) {
        seen = true;
        break;
      }
    }
    if (!seen) out.push_back(s);
  }
  return out;
}

std::vector<std::string> SplitAll(std::string_view text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t at = text.find(sep, start);
    // Empty pieces are kept: "a,,b" gives "a", "", "b". There is always at least one element,
    // which lets ClientIp call front() unchecked.
    out.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

namespace {

std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  // Both ends are inclusive, hence the + 1: for "  a b " b is 2 and e is 4, giving the 3
  // characters "a b".
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

std::string ClientIp(const platform::http::Request& req) {
  std::string forwarded = req.Header("X-Forwarded-For");
  if (!forwarded.empty()) {
    std::string first = trim(SplitAll(forwarded, ',').front());
    // A blank first entry, as in " , x", does not lead to the second one; the search moves on to
    // X-Real-Ip.
    if (!first.empty()) return first;
  }
  std::string real = trim(req.Header("X-Real-Ip"));
  if (!real.empty()) return real;
  return req.RemoteAddr();
}

}  // namespace transfer::api
