// Task port draws and trial listens on real loopback sockets.
#include "node/service/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <set>

#include <gtest/gtest.h>

namespace node::service {
namespace {

// A socket of `type` the test holds on 127.0.0.1 (TCP listening) at an
// ephemeral port.
class HeldSocket {
 public:
  explicit HeldSocket(int type) : fd_(::socket(AF_INET, type, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    if (type == SOCK_STREAM) {
      EXPECT_EQ(::listen(fd_, 1), 0);
    }
    socklen_t len = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~HeldSocket() { ::close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_ = 0;
};

// Hands out the given ports in order, then the last one again.
class ListScheduler final : public PortScheduler {
 public:
  explicit ListScheduler(std::deque<uint16_t> ports) : ports_(std::move(ports)) {}
  uint16_t Port() override {
    ++draws;
    uint16_t p = ports_.front();
    if (ports_.size() > 1) ports_.pop_front();
    return p;
  }
  int draws = 0;

 private:
  std::deque<uint16_t> ports_;
};

TEST(PortsTest, RangeNeedsLowBelowHigh) {
  RangePort r;
  ASSERT_TRUE(r.SetRange(100, 200).ok());
  struct Case {
    uint16_t low, high;
  } bad[] = {{200, 200}, {300, 200}};
  for (const auto& c : bad) {
    auto st = r.SetRange(c.low, c.high);
    EXPECT_EQ(st.message(), "Invalid range [" + std::to_string(c.low) + " " + std::to_string(c.high) + "]");
    EXPECT_EQ(r.low(), 100);  // the old values stay
    EXPECT_EQ(r.high(), 200);
  }
  EXPECT_EQ(RandomPortScheduler::New(5000, 5000, 1), nullptr);
}

// Catches: an off-by-one that never draws High (or draws High + 1), and a
// 16-bit wrap at the top of the port space.
TEST(PortsTest, TwoPortRangeYieldsBothAndNothingElse) {
  struct Case {
    uint16_t low, high;
  } cases[] = {{40000, 40001}, {65534, 65535}, {1, 2}};
  for (const auto& c : cases) {
    auto s = RandomPortScheduler::New(c.low, c.high, 42);
    ASSERT_NE(s, nullptr);
    std::set<uint16_t> seen;
    for (int i = 0; i < 200; ++i) seen.insert(s->Port());
    EXPECT_EQ(seen, (std::set<uint16_t>{c.low, c.high}));
  }
}

// Catches: a checker that reports a port held by another socket as free (so
// two tasks get one port), per protocol.
TEST(PortsTest, HeldLoopbackSocketsCountAsBusy) {
  PortCheckByListen check;
  HeldSocket tcp(SOCK_STREAM);
  HeldSocket udp(SOCK_DGRAM);
  EXPECT_FALSE(check.IsValid("tcp", tcp.port()));
  EXPECT_FALSE(check.IsValid("udp", udp.port()));
  EXPECT_FALSE(check.IsValid("sctp", 40000));
  // A port nobody holds passes, and the check itself leaves it free.
  uint16_t freePort;
  {
    HeldSocket probe(SOCK_STREAM);
    freePort = probe.port();
  }
  EXPECT_TRUE(check.IsValid("tcp", freePort));
  EXPECT_TRUE(check.IsValid("tcp", freePort));
}

TEST(PortsTest, FetchPortTakesTheFirstFreeDraw) {
  HeldSocket busy(SOCK_DGRAM);
  uint16_t freePort;
  {
    HeldSocket probe(SOCK_DGRAM);
    freePort = probe.port();
  }
  auto udp = std::make_shared<ListScheduler>(std::deque<uint16_t>{busy.port(), busy.port(), freePort});
  auto tcp = std::make_shared<ListScheduler>(std::deque<uint16_t>{1});
  PortFetcher f(udp, tcp, std::make_shared<PortCheckByListen>());
  auto p = f.FetchPort("udp");
  ASSERT_TRUE(p.ok()) << p.status().ToString();
  EXPECT_EQ(*p, freePort);
  EXPECT_EQ(udp->draws, 3);
  EXPECT_EQ(tcp->draws, 0);
}

// Catches: more or fewer than five attempts, and the failure text differing
// by protocol.
TEST(PortsTest, FiveBusyDrawsFailWithTheUdpTextForEitherProtocol) {
  HeldSocket tcpBusy(SOCK_STREAM);
  HeldSocket udpBusy(SOCK_DGRAM);
  struct Case {
    const char* protocol;
    uint16_t port;
  } cases[] = {{"tcp", tcpBusy.port()}, {"udp", udpBusy.port()}};
  for (const auto& c : cases) {
    auto sched = std::make_shared<ListScheduler>(std::deque<uint16_t>{c.port});
    PortFetcher f(sched, sched, std::make_shared<PortCheckByListen>());
    auto p = f.FetchPort(c.protocol);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.status().message(), "Fetch Udp Port failed too many times");
    EXPECT_EQ(sched->draws, 5);
  }
}

TEST(PortsTest, FetchPortRefusals) {
  auto sched = std::make_shared<ListScheduler>(std::deque<uint16_t>{1});
  PortFetcher f(sched, sched, std::make_shared<PortCheckByListen>());
  EXPECT_EQ(f.FetchPort("sctp").status().message(), "Invalid protocol sctp");
  PortFetcher missing(sched, nullptr, std::make_shared<PortCheckByListen>());
  EXPECT_EQ(missing.FetchPort("udp").status().message(), "no port scheduler or checker");
  EXPECT_EQ(sched->draws, 0);
}

}  // namespace
}  // namespace node::service
