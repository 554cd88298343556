// Replies from the address a datagram reached: on a socket bound to the
// wildcard address the kernel reports each datagram's local destination
// (IP_PKTINFO), and a reply names that address as its source, so a client
// whose socket is connected to one of the host's addresses gets its answers
// from that address rather than from the kernel's choice.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace kesto {

// Control-data room for one IP_PKTINFO message (received or sent).
inline constexpr size_t kSourceAddrSpace = CMSG_SPACE(sizeof(in_pktinfo));

// Asks the kernel to report the destination address of every datagram
// received on `sock`: 0, or -1 with errno.
int EnableDestinationInfo(int sock);

// The local address a received datagram was sent to, from the control data
// of its msghdr (IP_PKTINFO); INADDR_ANY when the message carries none.
in_addr DestinationOf(const msghdr& message);

// Writes an IP_PKTINFO control message that makes `from` the source of a
// send into `control` (kSourceAddrSpace bytes, aligned for cmsghdr): the
// bytes written, 0 when `from` is INADDR_ANY (the kernel chooses).
size_t PutSourceAddress(uint8_t* control, in_addr from);

// sendto(2) of one datagram to `to` from local address `from` (INADDR_ANY:
// the kernel's choice); the result of sendmsg(2).
ssize_t SendToFrom(int sock, const void* data, size_t length, int flags, const sockaddr_in& to, in_addr from);

}  // namespace kesto
