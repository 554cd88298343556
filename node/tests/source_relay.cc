// One thread polls the listening socket and every pair; TCP bytes and UDP
// datagrams are passed on as they come.
#include "source_relay.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace nodetest {
namespace {

// Upper bound on one poll wait, so the loop sees stop_ within about 20 ms even with no traffic.
constexpr int kPollMs = 20;
// 65536 bytes exceeds the largest UDP payload over IPv4 (65507), so one receive takes a datagram
// whole.
constexpr size_t kBuffer = 1 << 16;

sockaddr_in loopback(uint16_t port, const std::string& ip = "127.0.0.1") {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  (void)inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  return a;
}

bool sameClient(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

}  // namespace

// On any failure port_ stays 0, which makes ok() false, and no thread starts; the destructor still
// closes listen_.
SourceRelay::SourceRelay(Proto proto, uint16_t to, std::string source)
    : proto_(proto), to_(to), source_(std::move(source)) {
  const int type = proto_ == Proto::kTcp ? SOCK_STREAM : SOCK_DGRAM;
  listen_ = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel choose; getsockname then overwrites `a` with the port it picked.
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      (type == SOCK_STREAM && ::listen(listen_, 16) != 0) ||
      ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return;
  }
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { run(); });
}

SourceRelay::~SourceRelay() {
  // The thread uses these descriptors and pairs_ without a lock, so it must be joined before they
  // are closed.
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  for (const Pair& p : pairs_) {
    if (p.down >= 0) ::close(p.down);
    if (p.up >= 0) ::close(p.up);
  }
  if (listen_ >= 0) ::close(listen_);
}

std::vector<std::string> SourceRelay::FirstDatagrams() const {
  platform::MutexLock lk(mu_);
  return first_;
}

// Binding before connecting fixes the source address the server sees. Connecting a UDP socket also
// sets its peer, so plain send and recv work. The caller owns the result; -1 means failure.
int SourceRelay::upstream(int type) const {
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in from = loopback(0, source_);
  sockaddr_in to = loopback(to_);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// Receives once per call, since poll vouches for just one read without blocking. MSG_NOSIGNAL
// turns a write to a closed peer into an error instead of a fatal SIGPIPE.
bool SourceRelay::pipe(int from, int to) {
  char buf[kBuffer];
  const ssize_t n = ::recv(from, buf, sizeof buf, 0);
  if (n <= 0) return false;
  for (ssize_t sent = 0; sent < n;) {
    const ssize_t w = ::send(to, buf + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
    if (w <= 0) return false;
    sent += w;
  }
  return true;
}

void SourceRelay::onTcpAccept() {
  int down = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
  if (down < 0) return;
  int up = upstream(SOCK_STREAM);
  if (up < 0) {
    ::close(down);
    return;
  }
  pairs_.push_back(Pair{down, up, {}});
}

void SourceRelay::onUdpFromClient() {
  char buf[kBuffer];
  sockaddr_in client{};
  socklen_t len = sizeof client;
  const ssize_t n = ::recvfrom(listen_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&client), &len);
  if (n <= 0) return;
  Pair* p = nullptr;
  for (Pair& q : pairs_) {
    if (sameClient(q.client, client)) p = &q;
  }
  // A new client address gets its own upstream socket, and this datagram is recorded. If that
  // socket can't be made, the datagram is dropped unrecorded.
  if (p == nullptr) {
    int up = upstream(SOCK_DGRAM);
    if (up < 0) return;
    pairs_.push_back(Pair{-1, up, client});
    p = &pairs_.back();
    // first_ is read from the test's thread; pairs_ is not, so it needs no lock.
    platform::MutexLock lk(mu_);
    first_.emplace_back(buf, static_cast<size_t>(n));
  }
  (void)::send(p->up, buf, static_cast<size_t>(n), 0);
}

void SourceRelay::run() {
  while (!stop_.load()) {
    std::vector<pollfd> fds{{listen_, POLLIN, 0}};
    for (const Pair& p : pairs_) {
      if (p.down >= 0) fds.push_back({p.down, POLLIN, 0});
      fds.push_back({p.up, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), kPollMs) <= 0) continue;
    // Pairs first: accepting may grow the list the descriptors came from.
    std::vector<size_t> closed;
    // Walks fds in the order it was built: slot 0 is the listener, a TCP pair takes two slots and
    // a UDP pair one. Two TCP pairs use 1, 2 and 3, 4.
    size_t at = 1;
    for (size_t i = 0; i < pairs_.size(); ++i) {
      Pair& p = pairs_[i];
      bool alive = true;
      if (p.down >= 0) {
        if (fds[at++].revents != 0) alive = pipe(p.down, p.up);
        if (alive && fds[at].revents != 0) alive = pipe(p.up, p.down);
      } else if (fds[at].revents != 0) {
        char buf[kBuffer];
        // The reply leaves through listen_, so the client sees it come from the port it sent to.
        const ssize_t n = ::recv(p.up, buf, sizeof buf, 0);
        if (n > 0) {
          (void)::sendto(listen_, buf, static_cast<size_t>(n), 0, reinterpret_cast<const sockaddr*>(&p.client),
                         sizeof p.client);
        }
      }
      ++at;
      if (!alive) closed.push_back(i);
    }
    // Erasing from the back keeps the smaller indexes valid: for 1 and 3, 3 goes first. UDP pairs
    // never get here, so both descriptors are open.
    for (auto it = closed.rbegin(); it != closed.rend(); ++it) {
      ::close(pairs_[*it].down);
      ::close(pairs_[*it].up);
      pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(*it));
    }
    if (fds[0].revents != 0) proto_ == Proto::kTcp ? onTcpAccept() : onUdpFromClient();
  }
}

}  // namespace nodetest
