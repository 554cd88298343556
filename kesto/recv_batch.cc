// Batched receive of UDP datagrams.
#include "kesto/recv_batch.h"

#include <new>

namespace kesto {

RecvBatch::RecvBatch(int count, int room)
    : count_(count < 1 ? 1 : count > kMaxDatagrams ? kMaxDatagrams : count),
      room_(room),
      buffers_(new (std::nothrow) uint8_t[static_cast<size_t>(count_) * room]) {}

int RecvBatch::Receive(int sock) {
  for (int i = 0; i < count_; ++i) {
    iov_[i] = iovec{Data(i), static_cast<size_t>(room_)};
    msgs_[i].msg_hdr =
        msghdr{&from_[i], sizeof from_[i], &iov_[i], 1, control_[i], sizeof control_[i], 0};
    msgs_[i].msg_len = 0;
  }
  return recvmmsg(sock, msgs_, static_cast<unsigned>(count_), MSG_DONTWAIT, nullptr);
}

int RecvBatch::Length(int i) const {
  if (msgs_[i].msg_hdr.msg_flags & MSG_TRUNC) return 0;
  return static_cast<int>(msgs_[i].msg_len);
}

}  // namespace kesto
