// Syslog client: socket set-up per network kind and record framing.
#include "osvik/utils/log/syslog_conn.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace osvik::log {
namespace {

using platform::Code;
using platform::Status;

// Connects to a syslog daemon and sends it one framed record per Write. Dial checks the priority
// and makes the first connection; Write sends and, on failure, reconnects once and sends again.
// connect picks the socket kind and sets stream_, which tells send whether a partial send can be
// continued. The methods share fd_, stream_ and frame_ without taking a lock, so calls on one
// connection must not overlap. errnoStatus needs errno as the failing call left it.
Status errnoStatus(const std::string& what) { return {Code::kIo, what + ": " + std::strerror(errno)}; }

// Connects a unix socket of `type` to `path`; -1 and errno on failure.
int dialUnix(int type, const std::string& path) {
  sockaddr_un sa{};
  // Equal length is refused too, since the copy below includes the terminating NUL.
  if (path.size() >= sizeof(sa.sun_path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    // close may overwrite errno, which the caller reports as the reason for the failed connect.
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

Status dialInet(int type, const std::string& addr, int* fd_out) {
  // The last colon splits off the port, so "[::1]:514" gives host "[::1]" and port "514"; the
  // brackets are then removed for getaddrinfo.
  auto colon = addr.rfind(':');
  if (colon == std::string::npos) return {Code::kInvalid, "dial: missing port in address " + addr};
  std::string host = addr.substr(0, colon);
  std::string port = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = type;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) return {Code::kIo, "dial: " + addr + ": " + ::gai_strerror(rc)};
  Status last(Code::kIo, "dial: no address for " + addr);
  // Tries the resolved addresses in order until one connects; if none does, the last error is
  // returned.
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = errnoStatus("socket");
      continue;
    }
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
      *fd_out = fd;
      ::freeaddrinfo(res);
      return {};
    }
    last = errnoStatus("dial " + addr);
    ::close(fd);
  }
  ::freeaddrinfo(res);
  return last;
}

}  // namespace

SyslogConn::SyslogConn(std::string network, std::string raddr, int priority, std::string tag)
    : network_(std::move(network)),
      raddr_(std::move(raddr)),
      facility_(priority & ~7),
      tag_(std::move(tag)),
      local_(network_.empty()),
      stream_(false) {
  char host[256] = {0};
  if (::gethostname(host, sizeof host - 1) == 0) host_ = host;
  if (host_.empty()) host_ = "localhost";
}

SyslogConn::~SyslogConn() {
  if (fd_ >= 0) ::close(fd_);
}

platform::Result<std::unique_ptr<SyslogConn>> SyslogConn::Dial(std::string network, std::string raddr, int priority,
                                                               std::string tag) {
  // The upper bound is 23 * 8 + 7 = 191, the highest facility with the highest severity.
  if (priority < 0 || priority > (23 << 3 | 7)) return Status(Code::kInvalid, "log/syslog: invalid priority");
  std::unique_ptr<SyslogConn> c(new SyslogConn(std::move(network), std::move(raddr), priority, std::move(tag)));
  Status st = c->connect();
  if (!st.ok()) return st;
  return c;
}

Status SyslogConn::connect() {
  // Clearing fd_ as well as closing it means a failed reconnect leaves -1, which send reports as
  // not connected, so the next Write dials again.
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (local_) {
    for (const char* path : {"/dev/log", "/var/run/syslog", "/var/run/log"}) {
      // Datagram is tried before stream on each path, and the first socket that connects wins.
      for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        int fd = dialUnix(type, path);
        if (fd >= 0) {
          fd_ = fd;
          stream_ = type == SOCK_STREAM;
          return {};
        }
      }
    }
    return {Code::kIo, "Unix syslog delivery error"};
  }
  if (network_ == "unixgram" || network_ == "unix") {
    int type = network_ == "unix" ? SOCK_STREAM : SOCK_DGRAM;
    int fd = dialUnix(type, raddr_);
    if (fd < 0) return errnoStatus("dial " + network_ + " " + raddr_);
    fd_ = fd;
    stream_ = type == SOCK_STREAM;
    return {};
  }
  int type;
  if (network_ == "udp" || network_ == "udp4" || network_ == "udp6") {
    type = SOCK_DGRAM;
  } else if (network_ == "tcp" || network_ == "tcp4" || network_ == "tcp6") {
    type = SOCK_STREAM;
  } else {
    return {Code::kInvalid, "dial " + network_ + ": unknown network " + network_};
  }
  stream_ = type == SOCK_STREAM;
  // dialInet sets fd_ only on success, so a failure leaves it at -1.
  return dialInet(type, raddr_, &fd_);
}

Status SyslogConn::send(int severity, std::string_view msg) {
  if (fd_ < 0) return {Code::kIo, "syslog: not connected"};
  time_t now = std::time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char stamp[40];
  if (local_) {
    std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &tm);  // RFC 3164: Mar  5 07:04:09
  } else {
    size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &tm);
    // "2026-03-05T07:04:09+0100" has 24 characters. Moving the last two digits and the NUL one
    // place right frees index 22 for the colon, giving "+01:00".
    if (n == 24) {  // RFC 3339 wants +hh:mm
      std::memmove(stamp + 23, stamp + 22, 3);
      stamp[22] = ':';
    }
  }
  // The masked severity fills the low three bits: facility 128 with severity 6 gives "<134>".
  frame_.assign("<").append(std::to_string(facility_ | (severity & 7))).append(">").append(stamp).push_back(' ');
  if (!local_) frame_.append(host_).push_back(' ');
  frame_.append(tag_).push_back('[');
  frame_.append(std::to_string(::getpid())).append("]: ").append(msg);
  if (msg.empty() || msg.back() != '\n') frame_.push_back('\n');
  std::string_view rest = frame_;
  while (!rest.empty()) {
    // MSG_NOSIGNAL turns a closed stream peer into an error return instead of SIGPIPE, so Write
    // gets the chance to redial.
    ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errnoStatus("syslog write");
    }
    if (!stream_) break;  // a datagram goes whole or not at all
    rest.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status SyslogConn::Write(int severity, std::string_view msg) {
  Status st = send(severity, msg);
  if (st.ok()) return st;
  Status redial = connect();
  if (!redial.ok()) return redial;
  // The record is framed anew and sent from its start, with a fresh time stamp; a second failure
  // goes to the caller.
  return send(severity, msg);
}

}  // namespace osvik::log
