/*
 * Splits a listen address into host and port, trying the bracket form first because an IPv6 host
 * contains colons itself, and then checks the port digit by digit.
 */
#include "platform/base/listen_addr.h"

namespace platform {

Result<std::pair<std::string, int>> ParseListenAddr(const std::string& addr, std::optional<int> default_port) {
  auto bad = [&addr](const char* what) { return Status(Code::kInvalid, std::string(what) + " '" + addr + "'"); };
  std::string host = addr;
  std::optional<std::string> port;
  if (!addr.empty() && addr.front() == '[') {
    size_t close = addr.find(']');
    if (close == std::string::npos) return bad("bad listen address");
    // For "[::1]:80" close is 4, so the host is the 3 characters "::1" and the port starts at
    // offset 6.
    host = addr.substr(1, close - 1);
    if (close + 1 < addr.size()) {
      if (addr[close + 1] != ':') return bad("bad listen address");
      port = addr.substr(close + 2);
    }
  } else if (size_t colon = addr.rfind(':'); colon != std::string::npos) {
    host = addr.substr(0, colon);
    port = addr.substr(colon + 1);
  }
  if (host.empty()) host = "0.0.0.0";
  // An unset port differs from an empty one: "host" takes the default, "host:" is refused below.
  if (!port) {
    if (!default_port) return bad("no port in listen address");
    return std::pair<std::string, int>{host, *default_port};
  }
  if (port->empty()) return bad("bad port in listen address");
  int p = 0;
  for (char ch : *port) {
    if (ch < '0' || ch > '9') return bad("bad port in listen address");
    p = p * 10 + (ch - '0');
    // Tested after each digit, so p stays below 655360 and cannot overflow however long the text
    // is.
    if (p > 65535) return bad("bad port in listen address");
  }
  return std::pair<std::string, int>{host, p};
}

}  // namespace platform
