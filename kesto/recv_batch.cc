// Batched receive of UDP datagrams.
#include "kesto/recv_batch.h"

#include <netinet/udp.h>

#include <cstring>
#include <new>

namespace kesto {

// Takes waiting UDP datagrams with one system call and lays them out as a flat list for the
// accessors. Receive points each message header at its own slice of one buffer, calls recvmmsg,
// then notes every datagram's message, offset and length, cutting a coalesced message by the
// segment size the kernel reported. The next Receive overwrites bytes and list alike.
RecvBatch::RecvBatch(int count, int room, bool coalesce)
    : count_(count < 1               ? 1
             : count > kMaxDatagrams ? kMaxDatagrams
                                     : count),
      room_(coalesce ? kCoalescedRoom : room),
      coalesce_(coalesce),
      buffers_(new (std::nothrow) uint8_t[static_cast<size_t>(count_) * room_]) {}

bool RecvBatch::EnableCoalescing(int sock) {
  if (!coalesce_) return false;
  int on = 1;
  return setsockopt(sock, SOL_UDP, UDP_GRO, &on, sizeof on) == 0;
}

int RecvBatch::segmentSize(int m) const {
  const msghdr& h = msgs_[m].msg_hdr;
  if (!coalesce_ || !h.msg_control || h.msg_controllen < sizeof(cmsghdr)) return 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(const_cast<msghdr*>(&h)); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&h), c)) {
    if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
      int size = 0;
      std::memcpy(&size, CMSG_DATA(c), sizeof size);
      return size > 0 ? size : 0;
    }
  }
  return 0;
}

int RecvBatch::Receive(int sock) {
  for (int i = 0; i < count_; ++i) {
    iov_[i] = iovec{message(i), static_cast<size_t>(room_)};
    // The kernel overwrites the name and control lengths with what it filled in, so both go back
    // to full size before every call.
    msgs_[i].msg_hdr = msghdr{&from_[i], sizeof from_[i], &iov_[i], 1, control_[i], sizeof control_[i], 0};
    msgs_[i].msg_len = 0;
  }
  int n = recvmmsg(sock, msgs_, static_cast<unsigned>(count_), MSG_DONTWAIT, nullptr);
  if (n < 0) return n;
  int k = 0;
  for (int m = 0; m < n; ++m) {
    const int len = (msgs_[m].msg_hdr.msg_flags & MSG_TRUNC) ? 0 : static_cast<int>(msgs_[m].msg_len);
    const int seg = segmentSize(m);
    // An empty or truncated message has len 0 and takes one entry here. With seg 1200 and len 3000
    // the loop below gives offsets 0, 1200 and 2400 and lengths 1200, 1200 and 600.
    if (seg <= 0 || seg >= len) {
      segMessage_[k] = m;
      segOffset_[k] = 0;
      segLength_[k++] = len;
      continue;
    }
    for (int off = 0; off < len && k < kMaxDatagrams * kMaxSegments; off += seg) {
      segMessage_[k] = m;
      segOffset_[k] = off;
      segLength_[k++] = len - off < seg ? len - off : seg;
    }
  }
  return k;
}

}  // namespace kesto
