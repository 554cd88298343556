// A task's answer names a port its listener already holds: a port taken by
// another program between its check and the listener's bind is replaced by
// another draw, and a task that can hold none is refused, not answered.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "task_fixture.h"

namespace nodetest {
namespace {

using namespace std::chrono_literals;
using transfer::msg::FileInfo;

// Draws the scripted ports in order, then the last one again.
class ScriptedPorts final : public node::service::PortScheduler {
 public:
  explicit ScriptedPorts(std::vector<uint16_t> ports) : ports_(std::move(ports)) {}
  uint16_t Port() override {
    std::lock_guard<std::mutex> lk(mu_);
    const uint16_t p = ports_[next_ < ports_.size() ? next_ : ports_.size() - 1];
    ++next_;
    return p;
  }

 private:
  std::mutex mu_;
  std::vector<uint16_t> ports_;
  size_t next_ = 0;
};

// Passes every port, as a check made just before another program took it.
class PassingCheck final : public node::service::PortChecker {
 public:
  bool IsValid(std::string_view, uint16_t) override { return true; }
};

// Another program's socket on 0.0.0.0:port (listening when TCP).
class PortHolder {
 public:
  PortHolder(int type, uint16_t port) : fd_(::socket(AF_INET, type, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    held_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            (type != SOCK_STREAM || ::listen(fd_, 1) == 0);
  }
  ~PortHolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

class PortHoldTest : public TaskFixture {
 protected:
  void UsePorts(std::vector<uint16_t> ports) {
    auto scripted = std::make_shared<ScriptedPorts>(std::move(ports));
    ports_ = std::make_unique<node::service::PortFetcher>(scripted, scripted, std::make_shared<PassingCheck>());
    MakeLayer();
  }
};

TEST_F(PortHoldTest, AnsweredPortIsHeldByTheTask) {
  struct Case {
    const char* what;
    int backend;
    int socket_type;
  } cases[] = {{"udp", 0, SOCK_DGRAM}, {"websocket", 1, SOCK_STREAM}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint16_t taken = FreePort();
    PortHolder other(c.socket_type, taken);
    ASSERT_TRUE(other.held());
    uint16_t free = FreePort();
    while (free == taken) free = FreePort();
    UsePorts({taken, free});

    const std::string id = std::string("t-hold-") + c.what;
    auto rsp = layer_->CreateUploadTask(UploadReq(id, ThreeSegmentFile(0), c.backend));
    ASSERT_TRUE(rsp.ok()) << Describe(rsp);
    EXPECT_EQ(rsp->port, free);
    // Held when answered, not some time later.
    node::service::PortCheckByListen check;
    EXPECT_FALSE(check.IsValid(node::service::ProtocolOfBackend(c.backend), free));
    // And the client's transfer goes through it.
    EXPECT_EQ(ListeningPort(*rsp), free);

    EXPECT_TRUE(layer_->StopTask(id).ok());
    ASSERT_TRUE(WaitTaskEnd(id, 5s).has_value());
    layer_->WaitIdle();
  }
}

TEST_F(PortHoldTest, TaskThatHoldsNoPortIsRefused) {
  const uint16_t taken = FreePort();
  PortHolder other(SOCK_DGRAM, taken);
  ASSERT_TRUE(other.held());
  UsePorts({taken});

  auto rsp = layer_->CreateUploadTask(UploadReq("t-none", ThreeSegmentFile(0)));
  ASSERT_FALSE(rsp.ok());
  EXPECT_EQ(rsp.fault().AsError().code, transfer::ErrPortAllocationFailed.code);
  EXPECT_EQ(layer_->Manager().Size(), 0u);
  EXPECT_TRUE(runner_->Commands().empty());  // no firewall rule opened
}

}  // namespace
}  // namespace nodetest
