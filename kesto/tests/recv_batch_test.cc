// Batched receive: datagrams handed out one by one, also when the kernel
// coalesced a run of them into one message (UDP receive offload).
#include "kesto/recv_batch.h"

#include <arpa/inet.h>
#include <netinet/udp.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kesto {
namespace {

int boundSocket(sockaddr_in* addr) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  socklen_t len = sizeof *addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(addr), &len);
  return fd;
}

// One message of `bytes` cut by the kernel into datagrams of `segment`.
ssize_t sendSegmented(int fd, const sockaddr_in& to, const std::string& bytes, uint16_t segment) {
  iovec iov{const_cast<char*>(bytes.data()), bytes.size()};
  alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(uint16_t))] = {};
  msghdr m{const_cast<sockaddr_in*>(&to), sizeof to, &iov, 1, control, sizeof control, 0};
  cmsghdr* c = CMSG_FIRSTHDR(&m);
  c->cmsg_level = SOL_UDP;
  c->cmsg_type = UDP_SEGMENT;
  c->cmsg_len = CMSG_LEN(sizeof segment);
  std::memcpy(CMSG_DATA(c), &segment, sizeof segment);
  return sendmsg(fd, &m, 0);
}

std::string pattern(int n) {
  std::string s(n, '\0');
  for (int i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

// Catches a coalesced message handed on as one datagram (a receiver would
// take 2,500 bytes for one block, or refuse it and lose three), segments cut
// at the wrong place, the last short one lost, and a wrong source for them:
// with and without offload the receiver sees the same three datagrams.
TEST(RecvBatch, CoalescedRunsComeOutAsTheirDatagrams) {
  for (bool coalesce : {true, false}) {
    SCOPED_TRACE(coalesce ? "coalescing" : "plain");
    sockaddr_in ra{}, sa{};
    int r = boundSocket(&ra);
    int s = boundSocket(&sa);
    ASSERT_GE(r, 0);
    ASSERT_GE(s, 0);
    RecvBatch batch(8, 1100, coalesce);
    ASSERT_TRUE(batch.Ok());
    const bool on = batch.EnableCoalescing(r);
    if (!coalesce) {
      EXPECT_FALSE(on);
    }
    const std::string run = pattern(2500);
    if (sendSegmented(s, ra, run, 1000) < 0) {
      close(r);
      close(s);
      GTEST_SKIP() << "no UDP segmentation offload: " << strerror(errno);
    }
    const std::string single = pattern(700);
    ASSERT_EQ(sendto(s, single.data(), single.size(), 0, reinterpret_cast<const sockaddr*>(&ra), sizeof ra), 700);
    usleep(20000);
    std::vector<std::string> got;
    for (int tries = 0; tries < 10 && got.size() < 4; ++tries) {
      int n = batch.Receive(r);
      for (int i = 0; i < n; ++i) {
        got.emplace_back(reinterpret_cast<const char*>(batch.Data(i)), batch.Length(i));
        EXPECT_EQ(batch.From(i).sin_port, sa.sin_port);
      }
    }
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], run.substr(0, 1000));
    EXPECT_EQ(got[1], run.substr(1000, 1000));
    EXPECT_EQ(got[2], run.substr(2000));
    EXPECT_EQ(got[3], single);
    close(r);
    close(s);
  }
}

}  // namespace
}  // namespace kesto
