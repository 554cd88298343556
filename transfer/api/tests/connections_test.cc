// The transfer program under idle and slow connections: 500 connections
// that send nothing and one client sending its request a byte a second
// leave the public listener answering everyone else.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "transfer/api/tests/transfer_harness.h"

namespace transfer::api::testing {
namespace {

using namespace std::chrono_literals;

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class TransferConnectionsTest : public TransferProcessTest {};

// Catches: idle or slowly sending connections each holding one of the
// listener's worker threads, so that a few hundred of them keep every other
// client from an answer (the program's 128 public threads were all taken
// by 300 slow clients).
TEST_F(TransferConnectionsTest, IdleAndSlowClientsLeaveTheListenerAnswering) {
  StartDefault();
  ASSERT_FALSE(HasFatalFailure());
  // The answer the route gives on a quiet listener, with the 5 s time-out
  // the services give their calls to each other.
  auto ask = [&] {
    platform::http::ClientRequest r;
    r.method = "POST";
    r.url = "http://127.0.0.1:" + std::to_string(port_) + "/zerin/api/v1/transfer_error";
    r.body = "{}";
    r.timeout = 5s;
    auto rsp = platform::http::Call(r);
    EXPECT_TRUE(rsp.ok()) << rsp.status().ToString();
    return rsp.ok() ? rsp->status : 0;
  };
  const int quiet = ask();
  ASSERT_NE(quiet, 0);
  std::vector<int> idle;
  for (int i = 0; i < 500; ++i) {
    int fd = connectTo(port_);
    ASSERT_GE(fd, 0) << i;
    idle.push_back(fd);
  }
  int slow = connectTo(port_);
  ASSERT_GE(slow, 0);
  std::atomic<bool> stop{false};
  std::thread drip([&] {
    const std::string req = "POST /zerin/api/v1/transfer_error HTTP/1.1\r\nHost: slow\r\nContent-Length: 2\r\n\r\n{}";
    for (char c : req) {
      if (stop || ::send(slow, &c, 1, MSG_NOSIGNAL) != 1) return;
      for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(100ms);
    }
  });
  std::this_thread::sleep_for(1500ms);

  // Another client is answered as on a quiet listener.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ask(), quiet) << "while 500 idle and one slow connection were open";
  stop = true;
  drip.join();
  ::close(slow);
  for (int fd : idle) ::close(fd);
}

}  // namespace
}  // namespace transfer::api::testing
