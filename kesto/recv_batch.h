// Batched receive of UDP datagrams: one recvmmsg(2) call fills up to a
// batch of buffers, each with its source and the local address it reached.
// A batch made for coalescing takes the datagrams a socket with UDP receive
// offload (UDP_GRO) hands over as one message of equal segments, and hands
// them out one datagram each.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <memory>

#include "kesto/source_addr.h"

namespace kesto {

class RecvBatch {
 public:
  static constexpr int kMaxDatagrams = 32;
  // Datagrams the kernel coalesces into one message at most (its limit).
  static constexpr int kMaxSegments = 64;
  static constexpr int kCoalescedRoom = 65535;

  // Room for up to `count` (at most kMaxDatagrams) datagrams of `room` bytes
  // each, or with `coalesce` as many messages of up to 64 kB. Ok() is false
  // when memory ran out.
  RecvBatch(int count, int room, bool coalesce = false);
  RecvBatch(const RecvBatch&) = delete;
  RecvBatch& operator=(const RecvBatch&) = delete;

  bool Ok() const { return buffers_ != nullptr; }

  // Turns on UDP receive offload on `sock` for a coalescing batch: true when
  // the kernel took it (else every message is one datagram, as without).
  bool EnableCoalescing(int sock);

  // Takes what is waiting on `sock` without blocking: the number of
  // datagrams, or -1 with errno (EAGAIN when nothing waits).
  int Receive(int sock);

  // Datagram i of the last Receive: its bytes, its length (0 for an empty
  // or truncated one, which callers skip), where it came from, and the local
  // address it reached (INADDR_ANY unless the socket reports destinations).
  uint8_t* Data(int i) { return message(segMessage_[i]) + segOffset_[i]; }
  int Length(int i) const { return segLength_[i]; }
  const sockaddr_in& From(int i) const { return from_[segMessage_[i]]; }
  in_addr To(int i) const { return DestinationOf(msgs_[segMessage_[i]].msg_hdr); }

 private:
  static constexpr size_t kControlSpace = kSourceAddrSpace + CMSG_SPACE(sizeof(int));

  uint8_t* message(int m) { return buffers_.get() + static_cast<size_t>(m) * room_; }
  // The segment size of message m's coalesced datagrams; 0 when it is one.
  int segmentSize(int m) const;

  int count_;
  int room_;
  bool coalesce_;
  std::unique_ptr<uint8_t[]> buffers_;
  mmsghdr msgs_[kMaxDatagrams];
  iovec iov_[kMaxDatagrams];
  sockaddr_in from_[kMaxDatagrams];
  alignas(cmsghdr) uint8_t control_[kMaxDatagrams][kControlSpace];
  int segMessage_[kMaxDatagrams * kMaxSegments];
  int segOffset_[kMaxDatagrams * kMaxSegments];
  int segLength_[kMaxDatagrams * kMaxSegments];
};

}  // namespace kesto
