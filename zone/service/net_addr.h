// Node addresses: IP literals only, and the address a request comes from,
// taken from forwarding headers only when a trusted proxy sent it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace zone::service {

// True for an IPv4 dotted quad or an IPv6 address (without brackets, port
// or zone suffix).
bool IsIpLiteral(std::string_view text);

// The canonical text of an IP literal (an IPv4-mapped IPv6 address as its
// IPv4 form); kInvalid "'<text>' is not an IP address" otherwise.
[[nodiscard]] platform::Result<std::string> CanonicalIp(std::string_view text);

// The caller's address: the connection's peer, unless the peer is one of
// `trusted_proxies`; then the first entry of X-Forwarded-For, else
// X-Real-Ip, else the peer. kInvalid when the chosen text is not an IP
// literal.
[[nodiscard]] platform::Result<std::string> ClientAddress(std::string_view peer, std::string_view forwarded_for,
                                                          std::string_view real_ip,
                                                          const std::vector<std::string>& trusted_proxies);

}  // namespace zone::service
