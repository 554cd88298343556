// The epoll loop, its deadlines and the worker pool behind it.
#include "platform/http/connection_loop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"
#include "platform/http/request_framer.h"

namespace platform::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kTick{50};
constexpr size_t kReadChunk = 64 * 1024;
// At most this much is read from one connection per wake-up, so one fast
// sender cannot keep the loop from the others.
constexpr size_t kReadPerWake = 1024 * 1024;
// After a request whose buffers reached this, its memory goes back to the
// system rather than staying with the allocator.
constexpr size_t kTrimAfterBytes = 1024 * 1024;

// The loop's own answer to a connection over the cap, closed at once (no
// request has been read, so no program shapes it).
const std::string kBusyAnswer =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: 33\r\n"
    "Connection: close\r\n\r\n{\"message\":\"Service Unavailable\"}";
constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

// Best effort, never blocks: for the loop's own short answers.
void sendNow(int fd, std::string_view text) {
  ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)n;
}

void addressOf(const sockaddr_storage& sa, std::string* addr, int* port) {
  char buf[INET6_ADDRSTRLEN] = {0};
  if (sa.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&sa);
    ::inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    *port = ntohs(a->sin_port);
  } else if (sa.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&sa);
    ::inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    *port = ntohs(a->sin6_port);
  }
  *addr = buf;
}

}  // namespace

bool Connection::Write(std::string_view data) {
  if (!writing_) {
    writing_ = true;
    write_deadline_ = Clock::now() + write_timeout_;
  }
  while (!data.empty()) {
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(write_deadline_ - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
      continue;
    }
    return false;
  }
  return true;
}

struct ConnectionLoop::Impl {
  LoopOptions options;
  ServeFn serve;

  int listen_fd = -1;
  int epoll_fd = -1;
  int wake_fd = -1;  // eventfd: Stop() and connections handed back
  std::thread loop_thread;
  std::vector<std::thread> workers;
  std::atomic<bool> stopping{false};
  std::atomic<size_t> open{0};  // connections accepted and not yet closed

  // Loop thread only: the connections it watches.
  std::unordered_map<int, std::unique_ptr<Connection>> watched;
  Clock::time_point listen_paused_until{};
  bool listen_paused = false;

  platform::Mutex queue_mu;
  std::condition_variable queue_cv;
  std::deque<std::unique_ptr<Connection>> ready GUARDED_BY(queue_mu);
  bool workers_stop GUARDED_BY(queue_mu) = false;

  platform::Mutex back_mu;
  std::vector<std::unique_ptr<Connection>> handed_back GUARDED_BY(back_mu);

  platform::Mutex state_mu;
  std::condition_variable state_cv;
  bool done GUARDED_BY(state_mu) = false;
  bool failed GUARDED_BY(state_mu) = false;

  void run();
  void acceptAll();
  void onReadable(int fd);
  void scanDeadlines();
  // The body limit of the request at the front of c's input.
  size_t bodyLimit(Connection& c);
  // Frames conn's input; dispatches it to a worker when a request is whole,
  // else (re)starts watching it. Loop thread only.
  void advance(std::unique_ptr<Connection> conn, bool watched_now);
  // Hands conn to a worker to answer `status` (Connection::refused()).
  void refuse(std::unique_ptr<Connection> conn, int status);
  // Charges the body bytes c has buffered beyond what it holds already;
  // false when the budget has no room for them.
  bool charge(Connection& c, const Framing& f);
  // When c's request, as far as it has come, is too slow.
  Clock::time_point readDeadline(const Connection& c, const Framing& f) const;
  void dispatch(std::unique_ptr<Connection> conn);
  // Gives back what c holds of the body budget.
  void release(Connection& c);
  void close(std::unique_ptr<Connection> conn);
  void work();
  void wake() {
    uint64_t one = 1;
    ssize_t n = ::write(wake_fd, &one, sizeof one);
    (void)n;
  }
};

ConnectionLoop::ConnectionLoop(LoopOptions options, ServeFn serve) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  impl_->serve = std::move(serve);
}

ConnectionLoop::~ConnectionLoop() { Stop(); }

Result<int> ConnectionLoop::Start(const std::string& host, int port) {
  Impl& m = *impl_;
  if (m.listen_fd >= 0) return Status(Code::kInvalid, "already started");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) return Status(Code::kIo, "cannot listen on " + host + ":" + service + ": " + ::gai_strerror(rc));
  std::string why = "no address";
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      why = std::strerror(errno);
      continue;
    }
    // SO_REUSEADDR only: SO_REUSEPORT would let a second process bind the
    // same port and silently take half the traffic.
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, std::max(1, m.options.backlog)) == 0) {
      m.listen_fd = fd;
      break;
    }
    why = std::strerror(errno);
    ::close(fd);
  }
  ::freeaddrinfo(found);
  if (m.listen_fd < 0) return Status(Code::kIo, "cannot listen on " + host + ":" + service + ": " + why);

  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  ::getsockname(m.listen_fd, reinterpret_cast<sockaddr*>(&sa), &len);
  std::string ignored;
  int bound = 0;
  addressOf(sa, &ignored, &bound);

  m.epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  m.wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m.epoll_fd < 0 || m.wake_fd < 0) {
    std::string e = std::strerror(errno);
    Stop();
    return Status(Code::kIo, "cannot set up the connection loop: " + e);
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = m.listen_fd;
  ::epoll_ctl(m.epoll_fd, EPOLL_CTL_ADD, m.listen_fd, &ev);
  ev.data.fd = m.wake_fd;
  ::epoll_ctl(m.epoll_fd, EPOLL_CTL_ADD, m.wake_fd, &ev);

  int threads = std::max(1, m.options.threads);
  for (int i = 0; i < threads; ++i) m.workers.emplace_back([&m] { m.work(); });
  m.loop_thread = std::thread([&m] { m.run(); });
  return bound;
}

void ConnectionLoop::Stop() {
  Impl& m = *impl_;
  if (m.stopping.exchange(true)) {
    if (m.loop_thread.joinable()) m.loop_thread.join();
    return;
  }
  if (m.loop_thread.joinable()) {
    m.wake();
    m.loop_thread.join();
  }
  {
    platform::MutexLock lk(m.queue_mu);
    m.workers_stop = true;
  }
  m.queue_cv.notify_all();
  for (auto& t : m.workers) t.join();
  m.workers.clear();
  std::vector<std::unique_ptr<Connection>> left;
  {
    platform::MutexLock lk(m.back_mu);
    left.swap(m.handed_back);
  }
  for (auto& c : left) m.close(std::move(c));
  for (int* fd : {&m.listen_fd, &m.epoll_fd, &m.wake_fd})
    if (*fd >= 0) {
      ::close(*fd);
      *fd = -1;
    }
  platform::MutexLock lk(m.state_mu);
  m.done = true;
  m.state_cv.notify_all();
}

Status ConnectionLoop::Wait() {
  Impl& m = *impl_;
  platform::MutexLock lk(m.state_mu);
  m.state_cv.wait(lk.native(), [&m]() REQUIRES(m.state_mu) { return m.done || m.failed; });
  if (m.failed) return Status(Code::kIo, "the connection loop failed");
  return Status::Ok();
}

void ConnectionLoop::Impl::run() {
  epoll_event events[256];
  auto last_scan = Clock::now();
  while (!stopping.load()) {
    int n = ::epoll_wait(epoll_fd, events, 256, static_cast<int>(kTick.count()));
    if (n < 0) {
      if (errno == EINTR) continue;
      platform::MutexLock lk(state_mu);
      failed = true;
      state_cv.notify_all();
      break;
    }
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == listen_fd) {
        acceptAll();
      } else if (fd == wake_fd) {
        uint64_t count;
        while (::read(wake_fd, &count, sizeof count) > 0) {
        }
        std::vector<std::unique_ptr<Connection>> back;
        {
          platform::MutexLock lk(back_mu);
          back.swap(handed_back);
        }
        for (auto& c : back) advance(std::move(c), false);
      } else {
        onReadable(fd);
      }
    }
    auto now = Clock::now();
    if (now - last_scan >= kTick) {
      last_scan = now;
      scanDeadlines();
    }
  }
  // Connections without a request under way go now; those with a worker
  // are closed by it.
  for (auto& [fd, conn] : watched) {
    release(*conn);
    ::close(conn->fd_);
    open.fetch_sub(1);
  }
  watched.clear();
}

void ConnectionLoop::Impl::acceptAll() {
  for (;;) {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors: stop watching the listener for a tick rather
        // than spin on a connection that cannot be taken.
        epoll_event ev{};
        ev.data.fd = listen_fd;
        ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, listen_fd, &ev);
        listen_paused = true;
        listen_paused_until = Clock::now() + kTick;
      }
      return;
    }
    if (open.load() >= options.max_connections) {
      sendNow(fd, kBusyAnswer);
      ::close(fd);
      continue;
    }
    open.fetch_add(1);
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    auto conn = std::unique_ptr<Connection>(new Connection(fd, options.max_head_bytes));
    conn->write_timeout_ = options.write_timeout;
    addressOf(sa, &conn->peer_addr_, &conn->peer_port_);
    sockaddr_storage local{};
    len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0)
      addressOf(local, &conn->local_addr_, &conn->local_port_);
    advance(std::move(conn), false);
  }
}

void ConnectionLoop::Impl::onReadable(int fd) {
  auto it = watched.find(fd);
  if (it == watched.end()) return;
  Connection& c = *it->second;
  bool eof = false;
  size_t got = 0;
  char buf[kReadChunk];
  while (got < kReadPerWake) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      if (!c.draining_) c.in_.append(buf, static_cast<size_t>(n));
      got += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    eof = true;  // closed by the peer, or reset
    break;
  }
  if (got > 0) c.last_byte_ = Clock::now();
  std::unique_ptr<Connection> conn = std::move(it->second);
  watched.erase(it);
  ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
  if (eof) {
    if (conn->draining_ || conn->in_.empty()) {
      close(std::move(conn));
      return;
    }
    // A peer that sent a whole request and then shut its side still gets
    // the answer, as does one whose framing is refused; anything less is
    // dropped.
    Framing f = conn->framer_.Advance(conn->in_, bodyLimit(*conn));
    conn->bad_ = true;  // close after the answer
    if (f.state == Framing::kComplete) {
      conn->too_large_ = f.too_large;
      conn->request_length_ = f.length;
      dispatch(std::move(conn));
    } else if (f.state == Framing::kBad) {
      refuse(std::move(conn), f.status);
    } else {
      close(std::move(conn));
    }
    return;
  }
  advance(std::move(conn), true);
}

void ConnectionLoop::Impl::advance(std::unique_ptr<Connection> conn, bool was_watched) {
  Connection& c = *conn;
  if (stopping.load()) {
    close(std::move(conn));
    return;
  }
  auto now = Clock::now();
  if (c.draining_) {
    // What is left of a refused request: dropped until the peer closes.
    if (!was_watched) {
      c.reading_ = false;
      std::string().swap(c.in_);
      c.deadline_ = now + options.drain_timeout;
    }
  } else if (!was_watched) {
    // A new connection, or one back from a worker: its next request begins.
    c.reading_ = c.head_done_ = false;
    c.continue_sent_ = false;
    c.writing_ = false;
    c.limit_known_ = false;
    c.too_large_ = false;
    c.refused_ = 0;
    c.framer_.Reset();
    c.deadline_ = now + options.idle_timeout;
  }
  if (!c.draining_ && !c.in_.empty()) {
    if (!c.reading_) {
      c.reading_ = true;
      c.started_ = now;
    }
    Framing f = c.framer_.Advance(c.in_, bodyLimit(c));
    if (f.state == Framing::kBad) {
      // Framing the parser behind could read another way is never handed
      // on: the next request would start where the two disagree.
      refuse(std::move(conn), f.status);
      return;
    }
    if (f.head_done && !c.head_done_) {
      c.head_done_ = true;
      c.started_ = c.last_byte_ = now;
    }
    if (f.head_done && !charge(c, f)) {
      refuse(std::move(conn), 503);
      return;
    }
    if (f.state == Framing::kComplete) {
      c.too_large_ = f.too_large;
      c.bad_ = false;
      c.request_length_ = f.length;
      dispatch(std::move(conn));
      return;
    }
    if (f.wants_continue && !c.continue_sent_) {
      c.continue_sent_ = true;
      sendNow(c.fd_, kContinue);
    }
    c.deadline_ = readDeadline(c, f);
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = c.fd_;
  if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, c.fd_, &ev) != 0) {
    close(std::move(conn));
    return;
  }
  int fd = c.fd_;
  watched.emplace(fd, std::move(conn));
}

Clock::time_point ConnectionLoop::Impl::readDeadline(const Connection& c, const Framing& f) const {
  using std::chrono::milliseconds;
  const LoopOptions& o = options;
  // The bytes that came buy time at min_rate bytes a second.
  auto earned = [](size_t bytes, size_t min_rate) {
    if (min_rate == 0) return milliseconds(0);
    return milliseconds(static_cast<int64_t>(std::min<uint64_t>(bytes / min_rate, uint64_t{1} << 40) * 1000));
  };
  if (!f.head_done) {
    milliseconds allowed = o.head_timeout + earned(c.in_.size(), o.head_min_rate);
    return c.started_ + std::min(allowed, std::max(o.head_timeout, o.head_max_timeout));
  }
  const size_t body = c.in_.size() - std::min(c.in_.size(), f.head_length);
  Clock::time_point idle = c.last_byte_ + o.body_idle_timeout;
  if (o.body_min_rate == 0) return idle;
  return std::min(idle, c.started_ + o.body_grace + earned(body, o.body_min_rate));
}

bool ConnectionLoop::Impl::charge(Connection& c, const Framing& f) {
  if (!options.body_budget) return true;
  const size_t body = c.in_.size() - std::min(c.in_.size(), f.head_length);
  if (body <= c.charged_) return true;
  if (!options.body_budget->Take(body - c.charged_)) return false;
  c.charged_ = body;
  return true;
}

void ConnectionLoop::Impl::release(Connection& c) {
  if (c.charged_ == 0 || !options.body_budget) return;
  options.body_budget->Give(c.charged_);
  c.charged_ = 0;
}

void ConnectionLoop::Impl::refuse(std::unique_ptr<Connection> conn, int status) {
  conn->refused_ = status;
  conn->request_length_ = 0;
  dispatch(std::move(conn));
}

size_t ConnectionLoop::Impl::bodyLimit(Connection& c) {
  if (!options.body_limit) return options.max_body_bytes;
  if (c.limit_known_) return c.body_limit_;
  size_t eol = c.in_.find('\n');
  // Without its first line no head is whole, so the limit is not used yet.
  if (eol == std::string::npos) return options.max_body_bytes;
  std::string_view line(c.in_.data(), eol);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  c.body_limit_ = options.body_limit(line);
  c.limit_known_ = true;
  return c.body_limit_;
}

void ConnectionLoop::Impl::scanDeadlines() {
  auto now = Clock::now();
  if (listen_paused && now >= listen_paused_until) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listen_fd;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, listen_fd, &ev);
    listen_paused = false;
  }
  std::vector<int> late;
  for (auto& [fd, conn] : watched)
    if (now >= conn->deadline_) late.push_back(fd);
  for (int fd : late) {
    auto it = watched.find(fd);
    std::unique_ptr<Connection> conn = std::move(it->second);
    watched.erase(it);
    ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
    // A request begun and not finished in time is told so; an idle
    // keep-alive connection, or one drained long enough, just goes.
    if (conn->reading_ && !conn->draining_)
      refuse(std::move(conn), 408);
    else
      close(std::move(conn));
  }
}

void ConnectionLoop::Impl::dispatch(std::unique_ptr<Connection> conn) {
  {
    platform::MutexLock lk(queue_mu);
    ready.push_back(std::move(conn));
  }
  queue_cv.notify_one();
}

void ConnectionLoop::Impl::close(std::unique_ptr<Connection> conn) {
  release(*conn);
  ::close(conn->fd_);
  open.fetch_sub(1);
}

void ConnectionLoop::Impl::work() {
  for (;;) {
    std::unique_ptr<Connection> conn;
    {
      platform::MutexLock lk(queue_mu);
      queue_cv.wait(lk.native(), [this]() REQUIRES(queue_mu) { return workers_stop || !ready.empty(); });
      if (ready.empty()) return;
      conn = std::move(ready.front());
      ready.pop_front();
    }
    bool closing = stopping.load();
    const bool refused = conn->too_large_ || conn->refused_ != 0;
    bool keep = serve(*conn, closing || conn->bad_ || refused);
    // Served: its body is the handler's business now.
    release(*conn);
    const bool big = conn->request_length_ >= kTrimAfterBytes || conn->in_.capacity() >= kTrimAfterBytes;
    if (refused && !conn->bad_ && !closing && !stopping.load()) {
      // The answer is out; the loop drops the rest of the request, so that
      // the peer is not reset before it has read it.
      ::shutdown(conn->fd_, SHUT_WR);
      conn->draining_ = true;
    } else if (!keep || closing || conn->bad_ || refused || stopping.load()) {
      close(std::move(conn));
      if (big) ::malloc_trim(0);
      continue;
    }
    if (big) {
      if (conn->in_.empty()) std::string().swap(conn->in_);
      ::malloc_trim(0);
    }
    {
      platform::MutexLock lk(back_mu);
      handed_back.push_back(std::move(conn));
    }
    wake();
  }
}

}  // namespace platform::http
