// IP literal checks and the caller's address.
#include "zone/service/net_addr.h"

#include <arpa/inet.h>

#include <cstring>

namespace zone::service {

namespace {

// Turns address text into one canonical spelling, so that addresses can be compared as strings,
// and picks the caller's address from the peer and two header values. ClientAddress runs every
// candidate through CanonicalIp, and IsIpLiteral is the same parse with the text thrown away.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

platform::Result<std::string> CanonicalIp(std::string_view text) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string t(text);
  in_addr v4{};
  char buf[INET6_ADDRSTRLEN] = {};
  if (!t.empty() && inet_pton(AF_INET, t.c_str(), &v4) == 1) {
    inet_ntop(AF_INET, &v4, buf, sizeof buf);
    return std::string(buf);
  }
  in6_addr v6{};
  if (!t.empty() && inet_pton(AF_INET6, t.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      // A mapped address keeps its IPv4 part in the last 4 of its 16 bytes, hence offset 12.
      std::memcpy(&v4, v6.s6_addr + 12, 4);
      inet_ntop(AF_INET, &v4, buf, sizeof buf);
    } else {
      inet_ntop(AF_INET6, &v6, buf, sizeof buf);
    }
    return std::string(buf);
  }
  return platform::Status(platform::Code::kInvalid, "'" + t + "' is not an IP address");
}

bool IsIpLiteral(std::string_view text) { return CanonicalIp(text).ok(); }

platform::Result<std::string> ClientAddress(std::string_view peer, std::string_view forwarded_for,
                                            std::string_view real_ip, const std::vector<std::string>& trusted_proxies) {
  auto from = CanonicalIp(peer);
  if (!from.ok()) return from;
  bool trusted = false;
  for (const auto& proxy : trusted_proxies) {
    auto p = CanonicalIp(proxy);
    if (p.ok() && *p == *from) trusted = true;
  }
  if (!trusted) return from;
  // Without a comma find gives npos and substr takes the whole text; "a, b" gives "a".
  std::string_view first = trim(forwarded_for.substr(0, forwarded_for.find(',')));
  if (!first.empty()) return CanonicalIp(first);
  std::string_view real = trim(real_ip);
  if (!real.empty()) return CanonicalIp(real);
  return from;
}

}  // namespace zone::service
