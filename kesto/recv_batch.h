// Batched receive of UDP datagrams: one recvmmsg(2) call fills up to a
// batch of buffers, each with its source and the local address it reached.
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

  // Room for up to `count` (at most kMaxDatagrams) datagrams of `room` bytes
  // each. Ok() is false when memory ran out.
  RecvBatch(int count, int room);
  RecvBatch(const RecvBatch&) = delete;
  RecvBatch& operator=(const RecvBatch&) = delete;

  bool Ok() const { return buffers_ != nullptr; }

  // Takes what is waiting on `sock` without blocking: the number of
  // datagrams, or -1 with errno (EAGAIN when nothing waits).
  int Receive(int sock);

  // Datagram i of the last Receive: its bytes, its length (0 for an empty
  // or truncated one, which callers skip), where it came from, and the local
  // address it reached (INADDR_ANY unless the socket reports destinations).
  uint8_t* Data(int i) { return buffers_.get() + static_cast<size_t>(i) * room_; }
  int Length(int i) const;
  const sockaddr_in& From(int i) const { return from_[i]; }
  in_addr To(int i) const { return DestinationOf(msgs_[i].msg_hdr); }

 private:
  int count_;
  int room_;
  std::unique_ptr<uint8_t[]> buffers_;
  mmsghdr msgs_[kMaxDatagrams];
  iovec iov_[kMaxDatagrams];
  sockaddr_in from_[kMaxDatagrams];
  alignas(cmsghdr) uint8_t control_[kMaxDatagrams][kSourceAddrSpace];
};

}  // namespace kesto
