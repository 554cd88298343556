// Drawing and checking task ports.
#include "node/service/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace node::service {
namespace {

using platform::Code;
using platform::Status;

// Finds a port for a task by drawing at random and trying each draw on a real socket. FetchPort
// chooses the scheduler by protocol and asks the checker after every draw; PortCheckByListen does
// its trial through tryBind, which closes the socket before returning. The port is not held
// afterwards, so success says only that it was free at the moment of the trial.
constexpr int kFetchAttempts = 5;

// A socket of `type` bound to 0.0.0.0:port (and listening for TCP); the
// failure's text when that is not possible.
Status tryBind(int type, uint16_t port) {
  // Close-on-exec keeps this short-lived socket out of a program started by another thread
  // meanwhile.
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return Status(Code::kIo, std::string("socket: ") + std::strerror(errno));
  if (type == SOCK_STREAM) {
    // As a listener of the task would: a port in TIME_WAIT counts as free.
    int one = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(port);
  Status st;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    // The text is built before close, which could overwrite errno.
    st = Status(Code::kIo, "listen 0.0.0.0:" + std::to_string(port) + ": " + std::strerror(errno));
  } else if (type == SOCK_STREAM && ::listen(fd, 1) != 0) {
    st = Status(Code::kIo, "listen 0.0.0.0:" + std::to_string(port) + ": " + std::strerror(errno));
  }
  ::close(fd);
  return st;
}

}  // namespace

Status RangePort::SetRange(uint16_t low, uint16_t high) {
  // Equal bounds are refused too, so a stored range has at least two ports.
  if (low >= high) {
    return Status(Code::kInvalid, "Invalid range [" + std::to_string(low) + " " + std::to_string(high) + "]");
  }
  low_ = low;
  high_ = high;
  return Status::Ok();
}

std::unique_ptr<RandomPortScheduler> RandomPortScheduler::New(uint16_t low, uint16_t high, uint64_t seed) {
  RangePort r;
  if (!r.SetRange(low, high).ok()) return nullptr;
  return std::unique_ptr<RandomPortScheduler>(new RandomPortScheduler(r, seed));
}

uint16_t RandomPortScheduler::Port() {
  // The number of ports, High - Low + 1, fits 16 bits: Low is at least 1.
  const uint16_t count = static_cast<uint16_t>(range_.high() - range_.low() + 1);
  // 9000 to 9009 gives a count of 10 and draws 0 to 9. Low 0 with high 65535 would be 65536 ports,
  // which wraps to 0 in 16 bits; that case draws from the full 0 to 0xFFFF.
  std::uniform_int_distribution<uint32_t> pick(0, count == 0 ? 0xFFFFu : count - 1u);
  // Every draw changes the generator's state, so concurrent callers must take turns.
  platform::MutexLock lk(mu_);
  return static_cast<uint16_t>(range_.low() + pick(gen_));
}

bool PortCheckByListen::IsValid(std::string_view protocol, uint16_t port) {
  int type;
  if (protocol == "tcp") {
    type = SOCK_STREAM;
  } else if (protocol == "udp") {
    type = SOCK_DGRAM;
  } else {
    return false;
  }
  Status st = tryBind(type, port);
  if (!st.ok()) {
    std::fputs(st.message().c_str(), stdout);
    std::fflush(stdout);
    return false;
  }
  return true;
}

platform::Result<uint16_t> PortFetcher::FetchPort(std::string_view protocol) const {
  if (!udp_ || !tcp_ || !checker_) return Status(Code::kInternal, "no port scheduler or checker");
  PortScheduler* sched;
  if (protocol == "tcp") {
    sched = tcp_.get();
  } else if (protocol == "udp") {
    sched = udp_.get();
  } else {
    return Status(Code::kInvalid, "Invalid protocol " + std::string(protocol));
  }
  for (int i = 0; i < kFetchAttempts; ++i) {
    // Draws are independent, so the same port can come up twice and use up two attempts.
    uint16_t p = sched->Port();
    if (checker_->IsValid(protocol, p)) return p;
  }
  return Status(Code::kBusy, "Fetch Udp Port failed too many times");
}

}  // namespace node::service
