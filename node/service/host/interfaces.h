// The host's interface addresses as the zone wants them: every address, in
// CIDR form, of the interfaces that are up, neither loopback nor
// point-to-point, and not a docker bridge.
#pragma once

#include <string>
#include <vector>

#include "platform/base/result.h"

namespace node::service {

struct InterfaceAddrs {
  std::string name;
  unsigned flags = 0;              // IFF_* of the interface
  std::vector<std::string> cidrs;  // "addr/prefix", IPv4 and IPv6, in order
};

// The host's interfaces in index order with their addresses.
[[nodiscard]] platform::Result<std::vector<InterfaceAddrs>> ListInterfaces();

// The addresses of the usable interfaces, interface by interface.
std::vector<std::string> UsableAddrs(const std::vector<InterfaceAddrs>& interfaces);

// UsableAddrs of the host; empty, with the failure logged at level 3, when
// the interfaces cannot be listed.
std::vector<std::string> HostInterfaceAddrs();

}  // namespace node::service
