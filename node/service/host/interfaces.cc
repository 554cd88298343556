// Listing interfaces with getifaddrs and filtering them.
#include "node/service/host/interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "osvik/utils/log/log.h"

namespace node::service {
namespace {

// Lists the host's network interfaces with their addresses in CIDR form and picks the ones to
// report. ListInterfaces folds the flat getifaddrs list, where an interface appears once per
// address, into one record per name. UsableAddrs filters those records without asking the system
// again, and HostInterfaceAddrs chains the two, turning a failure into a logged empty list.
int prefixLength(const unsigned char* mask, size_t bytes) {
  int n = 0;
  for (size_t i = 0; i < bytes; ++i) n += __builtin_popcount(mask[i]);
  return n;
}

// "addr/prefix" of one getifaddrs entry, or "" for other families.
std::string cidrOf(const ifaddrs* ifa) {
  // getifaddrs can return an entry that has no address.
  if (ifa->ifa_addr == nullptr) return "";
  char buf[INET6_ADDRSTRLEN] = {};
  if (ifa->ifa_addr->sa_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr);
    auto* m = reinterpret_cast<const sockaddr_in*>(ifa->ifa_netmask);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof(buf));
    // Without a mask the address stands for a single host, hence 32 here and 128 for IPv6.
    int len = m ? prefixLength(reinterpret_cast<const unsigned char*>(&m->sin_addr), 4) : 32;
    return std::string(buf) + "/" + std::to_string(len);
  }
  if (ifa->ifa_addr->sa_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(ifa->ifa_addr);
    auto* m = reinterpret_cast<const sockaddr_in6*>(ifa->ifa_netmask);
    inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof(buf));
    int len = m ? prefixLength(m->sin6_addr.s6_addr, 16) : 128;
    return std::string(buf) + "/" + std::to_string(len);
  }
  return "";
}

}  // namespace

platform::Result<std::vector<InterfaceAddrs>> ListInterfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    return platform::Status(platform::Code::kIo, std::string("getifaddrs: ") + std::strerror(errno));
  }
  std::vector<InterfaceAddrs> out;
  for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    auto it = std::find_if(out.begin(), out.end(), [&](const InterfaceAddrs& i) { return i.name == ifa->ifa_name; });
    if (it == out.end()) {
      // The record is made before the address is examined, so an interface without any IP address
      // is still listed, with empty cidrs.
      out.push_back(InterfaceAddrs{ifa->ifa_name, ifa->ifa_flags, {}});
      it = std::prev(out.end());
    }
    std::string cidr = cidrOf(ifa);
    if (!cidr.empty()) it->cidrs.push_back(std::move(cidr));
  }
  ::freeifaddrs(list);
  std::stable_sort(out.begin(), out.end(), [](const InterfaceAddrs& a, const InterfaceAddrs& b) {
    // A name that no longer resolves has index 0 and sorts first.
    return ::if_nametoindex(a.name.c_str()) < ::if_nametoindex(b.name.c_str());
  });
  return out;
}

std::vector<std::string> UsableAddrs(const std::vector<InterfaceAddrs>& interfaces) {
  std::vector<std::string> out;
  for (const auto& i : interfaces) {
    if ((i.flags & IFF_UP) == 0 || (i.flags & IFF_LOOPBACK) != 0 || (i.flags & IFF_POINTOPOINT) != 0) continue;
    if (i.name.find("docker") != std::string::npos) continue;
    out.insert(out.end(), i.cidrs.begin(), i.cidrs.end());
  }
  return out;
}

std::vector<std::string> HostInterfaceAddrs() {
  auto list = ListInterfaces();
  if (!list.ok()) {
    OSVIK_ERR(osvik::log::kError, list.status());
    return {};
  }
  return UsableAddrs(*list);
}

}  // namespace node::service
