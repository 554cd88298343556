// Header intake, the root user of a token and the outside authentication.
#include "abacus/common/caller.h"

#include <charconv>
#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "abacus/common/log.h"
#include "mirel/utils/http/http.h"

namespace abacus {
namespace {

// ReadCaller turns the identity headers into a Caller, splitting the token on underscores to find
// the root user. DoAuth later sends the same two header values to an outside URL and reads the
// verdict from its JSON. The two steps are independent: an id can be derived from a token that
// DoAuth then refuses, so a handler that needs both must check both. The helpers at the top are
// strict parsers that reject partial or inexact numbers.
std::vector<std::string> splitAll(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t from = 0;
  while (true) {
    size_t at = text.find(sep, from);
    parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

// The whole text must be digits with an optional minus, since from_chars takes no plus sign: "2"
// gives 2, while "2x", "+2" and an out-of-range number give 0.
int64_t parseDecimal(const std::string& text) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0;
  return v;
}

// A JSON number that reads as an integer field: whole and in range.
bool wholeNumber(const nlohmann::json& v, int64_t* out) {
  if (v.is_number_integer()) {
    *out = v.get<int64_t>();
    return true;
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // The 9.0e18 bound keeps the cast below within int64_t, whose largest value is about 9.22e18;
    // casting a larger double would be undefined.
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.0e18) return false;
    *out = static_cast<int64_t>(d);
    return true;
  }
  return false;
}

}  // namespace

Caller ReadCaller(const platform::http::Request& req) {
  Caller c;
  c.auth_type = parseDecimal(req.Header("x-us-authtype"));
  c.token = req.Header("x-us-token");
  // Runs for every Call, so a request without an auth type reads as 0 and logs an error line even
  // on a route that needs no caller.
  c.root_user_id = RootUserIdByToken(c.auth_type, c.token);
  return c;
}

std::string RootUserIdByToken(int64_t auth_type, const std::string& token) {
  // The token is a credential: the lines name the case, never its value.
  if (auth_type == 1) {
    auto parts = splitAll(token, '_');
    // "42_abc" gives "42"; "42_a_b" has three parts and gives "". Empty parts count, so "_abc"
    // passes here with an empty id, which HasCallerId refuses.
    if (parts.size() == 2) return parts[0];
    LogError("出现未定义token 3。token:<hidden>");
    return "";
  }
  if (auth_type == 2) {
    auto parts = splitAll(token, '_');
    if (parts.size() == 4) return parts[0];
    LogError("出现未定义token 4。token:<hidden>");
    return "";
  }
  LogError("出现未定义鉴权类型。auth type:" + std::to_string(auth_type));
  return "";
}

bool DoAuth(const std::string& url, const Caller& caller) {
  mirel::http::Answer a = mirel::http::CallAPI2("GET", url, "",
                                                {"x-us-authtype", std::to_string(caller.auth_type), "x-us-token",
                                                 caller.token, "accept-language", "", "time-zone", ""});
  if (!a.error.ok() || !a.value || !a.value->is_object()) return false;
  const nlohmann::json& v = *a.value;
  int64_t n = 0;
  // Only the type of "error" matters, not its value; absent or null is accepted. The number read
  // into n is overwritten by "ret" below.
  if (auto e = v.find("error"); e != v.end() && !e->is_null() && !wholeNumber(*e, &n)) return false;
  auto r = v.find("ret");
  if (r == v.end() || !wholeNumber(*r, &n)) return false;
  return n == 1;
}

}  // namespace abacus
