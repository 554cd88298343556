// Destination addresses of received datagrams and sends from a chosen one.
#include "kesto/source_addr.h"

#include <cstring>

namespace kesto {

// Carries local IPv4 addresses through IP_PKTINFO control data. Once EnableDestinationInfo has run
// on a socket, DestinationOf finds the address a datagram reached, and SendToFrom names it as the
// source of a reply through PutSourceAddress. INADDR_ANY means "no address" in both directions, so
// the result of one can go straight into the other.
int EnableDestinationInfo(int sock) {
  int on = 1;
  return setsockopt(sock, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
}

in_addr DestinationOf(const msghdr& m) {
  in_addr none{};
  none.s_addr = htonl(INADDR_ANY);
  if (!m.msg_control || m.msg_controllen < sizeof(cmsghdr)) return none;
  for (cmsghdr* c = CMSG_FIRSTHDR(const_cast<msghdr*>(&m)); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&m), c)) {
    if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO || c->cmsg_len < CMSG_LEN(sizeof(in_pktinfo))) {
      continue;
    }
    in_pktinfo info;
    // Copied out because control data need not be aligned for in_pktinfo.
    std::memcpy(&info, CMSG_DATA(c), sizeof info);
    // ipi_spec_dst is the local address to answer from; ipi_addr the header's.
    return info.ipi_spec_dst.s_addr != htonl(INADDR_ANY) ? info.ipi_spec_dst : info.ipi_addr;
  }
  return none;
}

size_t PutSourceAddress(uint8_t* control, in_addr from) {
  if (from.s_addr == htonl(INADDR_ANY)) return 0;
  std::memset(control, 0, kSourceAddrSpace);
  cmsghdr* c = reinterpret_cast<cmsghdr*>(control);
  c->cmsg_level = IPPROTO_IP;
  c->cmsg_type = IP_PKTINFO;
  // cmsg_len covers header and payload without the tail padding, while the returned size includes
  // it, as msg_controllen expects.
  c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  in_pktinfo info{};
  info.ipi_spec_dst = from;
  std::memcpy(CMSG_DATA(c), &info, sizeof info);
  return kSourceAddrSpace;
}

ssize_t SendToFrom(int sock, const void* data, size_t length, int flags, const sockaddr_in& to, in_addr from) {
  alignas(cmsghdr) uint8_t control[kSourceAddrSpace];
  iovec iov{const_cast<void*>(data), length};
  msghdr m{};
  m.msg_name = const_cast<sockaddr_in*>(&to);
  m.msg_namelen = sizeof to;
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  // When this is 0, msg_control stays null from the zeroed header and the kernel picks the source.
  size_t n = PutSourceAddress(control, from);
  if (n > 0) {
    m.msg_control = control;
    m.msg_controllen = n;
  }
  return sendmsg(sock, &m, flags);
}

}  // namespace kesto
