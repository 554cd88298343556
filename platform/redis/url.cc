// Redis addresses as the services configure them: "redis://" URLs or a
// plain host:port, and their redaction for log lines.
#include <charconv>

#include "platform/redis/redis.h"

namespace platform::redis {
namespace {

// Turns a configured address into Options and rewrites addresses for display. ParseUrl peels off
// scheme, path and user info in that order and leaves the remaining host and port to hostPort,
// which also handles the plain form. Refusals from ParseUrl pass through invalid, which gives them
// Code::kInvalid and quotes the address as RedactUrl returns it. RedactUrl therefore has to cope
// with malformed text and cannot rely on a successful parse.
Result<Options> invalid(std::string_view url, const std::string& why) {
  return Result<Options>(Code::kInvalid, "redis url '" + RedactUrl(url) + "': " + why);
}

// Gives 0 to 15 for a hex digit in either case and -1 for other characters, which percentDecode
// treats as a broken escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes; nullopt on a broken escape.
std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must exist: in "p%4" the '%' is at 1 and the size is 3, so 1 + 2 >= 3 refuses
    // it.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%40" gives 4 * 16 + 0 = 64, which is '@'. The result is not scanned again, so "%2540"
    // decodes to "%40".
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Whole-text decimal number within [lo, hi].
std::optional<int> number(std::string_view s, int lo, int hi) {
  if (s.empty()) return std::nullopt;
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars succeeds on a leading number and stops there, so the end check is what refuses
  // "12x". It also accepts a minus sign, which leaves "-1" to the range check.
  if (ec != std::errc() || p != s.data() + s.size() || v < lo || v > hi) return std::nullopt;
  return v;
}

// "host", "host:port", "[v6]" or "[v6]:port" into opt.
bool hostPort(std::string_view s, Options& opt, std::string& why) {
  std::string_view host = s, port;
  if (!s.empty() && s.front() == '[') {
    auto close = s.find(']');
    if (close == std::string_view::npos) {
      why = "unclosed '[' in the host";
      return false;
    }
    // For "[::1]:7000" close is 4, so the host is the 3 characters "::1" and rest is ":7000".
    host = s.substr(1, close - 1);
    std::string_view rest = s.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') {
        why = "unexpected text after ']'";
        return false;
      }
      port = rest.substr(1);
      // A bare trailing colon is refused here because further down an empty port means that none
      // was given.
      if (port.empty()) {
        why = "empty port";
        return false;
      }
    }
  } else {
    auto colon = s.rfind(':');
    if (colon != std::string_view::npos) {
      // First and last colon differ in "::1:7000", where the port could not be told from the
      // address.
      if (s.find(':') != colon) {
        why = "an IPv6 host must be written in brackets";
        return false;
      }
      host = s.substr(0, colon);
      port = s.substr(colon + 1);
      if (port.empty()) {
        why = "empty port";
        return false;
      }
    }
  }
  if (host.empty()) {
    why = "no host";
    return false;
  }
  opt.host = std::string(host);
  if (!port.empty()) {
    auto p = number(port, 1, 65535);
    if (!p) {
      why = "port must be a number from 1 to 65535";
      return false;
    }
    opt.port = *p;
  }
  return true;
}

}  // namespace

Result<Options> ParseUrl(std::string_view url) {
  Options opt;
  std::string why;
  constexpr std::string_view kScheme = "redis://";
  auto sep = url.find("://");
  if (sep == std::string_view::npos) {
    // Without a scheme only host and port are allowed, so "h:1/2" is refused instead of being read
    // as database 2.
    if (url.find_first_of("@/?#") != std::string_view::npos) return invalid(url, "expected host:port or redis://...");
    if (!hostPort(url, opt, why)) return invalid(url, why);
    return opt;
  }
  if (url.substr(0, sep + 3) != kScheme) {
    if (url.substr(0, sep) == "rediss") return invalid(url, "TLS (rediss://) is not supported");
    return invalid(url, "scheme must be redis://");
  }
  std::string_view rest = url.substr(kScheme.size());
  if (rest.find_first_of("?#") != std::string_view::npos) return invalid(url, "query and fragment are not supported");
  auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  // "h:1" and "h:1/" both give an empty path, which keeps the default database.
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);

  auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view info = authority.substr(0, at);
    authority = authority.substr(at + 1);
    auto colon = info.find(':');
    // The first colon splits, so a password may contain further colons. With no colon the whole
    // text is the password.
    std::string_view user = colon == std::string_view::npos ? std::string_view() : info.substr(0, colon);
    std::string_view pass = colon == std::string_view::npos ? info : info.substr(colon + 1);
    // Decoding comes after splitting, so an escaped '@' or ':' cannot act as a separator.
    auto u = percentDecode(user), p = percentDecode(pass);
    if (!u || !p) return invalid(url, "bad %-escape in the user info");
    opt.username = std::move(*u);
    opt.password = std::move(*p);
    if (!opt.username.empty() && opt.password.empty()) return invalid(url, "a user name needs a password");
  }
  if (!hostPort(authority, opt, why)) return invalid(url, why);
  if (!path.empty()) {
    auto db = number(path, 0, 1 << 20);
    if (!db) return invalid(url, "database must be a non-negative number");
    opt.db = *db;
  }
  return opt;
}

std::string RedactUrl(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::string(url);
  size_t start = sep + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  auto at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  // The search ran on a substring, so its position is moved back to one in url.
  at += start;
  auto colon = url.substr(start, at - start).find(':');
  size_t secret = colon == std::string_view::npos ? start : start + colon + 1;
  std::string out(url.substr(0, secret));
  out += "***";
  out += url.substr(at);
  return out;
}

}  // namespace platform::redis
