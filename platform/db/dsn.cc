// Data-source texts of the form the services' settings use, read into a
// pool configuration.
#include "platform/db/dsn.h"

#include <string>

namespace platform::db {
namespace {

Status bad(std::string why) { return {Code::kInvalid, "dsn: " + why}; }

int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Query-string unescaping: %XX and '+' for a blank.
Result<std::string> unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%') {
      // Both digits must be present: "%4" has size 2 and fails at i = 0, while "%41" has size 3
      // and passes.
      if (i + 2 >= s.size()) return bad("bad escape in parameter");
      int hi = hexVal(s[i + 1]), lo = hexVal(s[i + 2]);
      if (hi < 0 || lo < 0) return bad("bad escape in parameter");
      // For "%2F", hi is 2 and lo is 15, giving 47, the character '/'.
      out.push_back(static_cast<char>(hi * 16 + lo));
      // Skips the two digits only; the loop's own ++i steps over the '%'.
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// A duration such as "5s", "1m30s", "1.5s", "250ms" in whole seconds,
// rounded up (a non-zero time-out never becomes 0).
Result<std::chrono::seconds> parseDuration(std::string_view s) {
  if (s.empty()) return bad("empty duration");
  double total_ns = 0;
  size_t i = 0;
  // Each round reads one number and its unit and adds them up: "1m30s" gives 60e9 + 30e9 ns, so 90
  // seconds.
  while (i < s.size()) {
    size_t start = i;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) ++i;
    // Reached when the text does not start with a digit or a dot, so a sign as in "-5s" is
    // refused.
    if (i == start) return bad("bad duration '" + std::string(s) + "'");
    double n = std::stod(std::string(s.substr(start, i - start)));
    size_t u = i;
    while (i < s.size() && !((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) ++i;
    // Empty when the text ends after the number, which matches no unit below: "30" is an error,
    // not 30 seconds.
    std::string_view unit = s.substr(u, i - u);
    double scale;
    if (unit == "ns")
      scale = 1;
    else if (unit == "us" || unit == "µs")
      scale = 1e3;
    else if (unit == "ms")
      scale = 1e6;
    else if (unit == "s")
      scale = 1e9;
    else if (unit == "m")
      scale = 60e9;
    else if (unit == "h")
      scale = 3600e9;
    else
      return bad("bad duration unit in '" + std::string(s) + "'");
    total_ns += n * scale;
  }
  auto secs = static_cast<int64_t>(total_ns / 1e9);
  // The cast cut off the fraction, so any remainder adds one second: "1.5s" becomes 1 and then 2,
  // "250ms" becomes 0 and then 1, and "5s" stays 5.
  if (static_cast<double>(secs) * 1e9 < total_ns) ++secs;
  return std::chrono::seconds(secs);
}

}  // namespace

Result<Config> ParseDsn(std::string_view dsn) {
  Config cfg;
  cfg.driver = "mysql";
  auto slash = dsn.rfind('/');
  // The database name holds no '/', but parameters may: look before '?'.
  auto q = dsn.find('?');
  // For "tcp(h)/app?x=a/b" this finds the slash at index 6, not the one inside the parameter.
  if (q != std::string_view::npos) slash = dsn.substr(0, q).rfind('/');
  if (slash == std::string_view::npos) return bad("missing '/' before the database name");
  std::string_view head = dsn.substr(0, slash);
  std::string_view tail = dsn.substr(slash + 1);
  // The last '@' ends the credentials: "u:p@ss@tcp(h)/app" gives user "u" and password "p@ss".
  if (auto at = head.rfind('@'); at != std::string_view::npos) {
    std::string_view cred = head.substr(0, at);
    head = head.substr(at + 1);
    // The first ':' ends the user name, so a password may contain ':' but a user name may not.
    // Without a ':' the whole text is the user and the password stays empty.
    auto colon = cred.find(':');
    cfg.user = std::string(cred.substr(0, colon));
    if (colon != std::string_view::npos) cfg.password = std::string(cred.substr(colon + 1));
  }
  if (!head.empty()) {
    auto open = head.find('(');
    std::string_view proto = head.substr(0, open);
    std::string_view addr;
    if (open != std::string_view::npos) {
      if (head.back() != ')') return bad("unclosed address");
      // Leaves out both parentheses: for "tcp(h:3307)" the size is 11 and open is 3, so 6
      // characters remain, "h:3307".
      addr = head.substr(open + 1, head.size() - open - 2);
    }
    if (proto != "tcp") return bad("unsupported protocol '" + std::string(proto) + "'");
    if (!addr.empty()) {
      std::string_view host = addr, port;
      // An IPv6 host contains colons itself, so brackets mark where it ends: "[::1]:3307" gives
      // host "::1" and port "3307".
      if (addr.front() == '[') {
        auto close = addr.find(']');
        if (close == std::string_view::npos) return bad("bad IPv6 address");
        host = addr.substr(1, close - 1);
        if (close + 1 < addr.size()) {
          if (addr[close + 1] != ':') return bad("bad address");
          port = addr.substr(close + 2);
        }
      } else if (auto colon = addr.rfind(':'); colon != std::string_view::npos) {
        host = addr.substr(0, colon);
        port = addr.substr(colon + 1);
      }
      // An empty part keeps the default from Config, so ":3307" changes the port alone.
      if (!host.empty()) cfg.host = std::string(host);
      if (!port.empty()) {
        int p = 0;
        for (char c : port) {
          // Testing p before it grows keeps it far below int overflow however many digits follow:
          // "999999" stops at its sixth digit, when p is 99999.
          if (c < '0' || c > '9' || p > 65535) return bad("bad port");
          p = p * 10 + (c - '0');
        }
        // Catches what the loop lets through: 0, and a last digit that passes the limit, as in
        // "70000", where p was still 7000 at the test.
        if (p < 1 || p > 65535) return bad("bad port");
        cfg.port = p;
      }
    }
  }
  auto qpos = tail.find('?');
  cfg.database = std::string(tail.substr(0, qpos));
  if (qpos != std::string_view::npos) {
    std::string_view params = tail.substr(qpos + 1);
    std::chrono::seconds io{0};
    while (!params.empty()) {
      auto amp = params.find('&');
      std::string_view kv = params.substr(0, amp);
      params = amp == std::string_view::npos ? std::string_view() : params.substr(amp + 1);
      // Tolerates a doubled or trailing '&'.
      if (kv.empty()) continue;
      auto eq = kv.find('=');
      if (eq == std::string_view::npos) return bad("parameter without value: " + std::string(kv));
      std::string_view key = kv.substr(0, eq);
      auto value = unescape(kv.substr(eq + 1));
      // Values are unescaped before the key is looked at, so a bad escape fails even in a
      // parameter that is otherwise ignored.
      if (!value.ok()) return value.status();
      if (key == "charset") {
        cfg.charset = value->substr(0, value->find(','));
      } else if (key == "timeout" || key == "readTimeout" || key == "writeTimeout") {
        auto d = parseDuration(*value);
        if (!d.ok()) return d.status();
        if (key == "timeout") {
          cfg.connect_timeout = *d;
        } else if (*d > io) {
          io = *d;
        }
      }
    }
    // With neither parameter given, or both zero, the default I/O time-out stays. A zero "timeout"
    // is different: it is stored as given.
    if (io.count() > 0) cfg.io_timeout = io;
  }
  return cfg;
}

}  // namespace platform::db
