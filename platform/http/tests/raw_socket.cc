// Plain TCP helpers for the HTTP tests.
#include "platform/http/tests/raw_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace http_test {
namespace {

// Binding port 0 lets the kernel pick a free port, which getsockname reads back into *port. The
// caller owns the returned descriptor; on -1, *port is left as it was.
int listenLoopback(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

}  // namespace

SilentServer::SilentServer() {
  fd_ = listenLoopback(&port_);
  thread_ = std::thread([this] {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // Waiting at most 20 ms at a time, rather than blocking in accept, lets the loop see stop_
      // soon after the destructor sets it.
      if (::poll(&p, 1, 20) > 0) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c >= 0) accepted_.push_back(c);
      }
    }
  });
}

SilentServer::~SilentServer() {
  stop_ = true;
  // The thread uses accepted_ and fd_ without a lock, so it must end before they are read and
  // closed here.
  thread_.join();
  for (int c : accepted_) ::close(c);
  ::close(fd_);
}

std::string RawExchange(int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
    char buf[4096];
    while (true) {
      pollfd p{fd, POLLIN, 0};
      // The 5 s limit restarts with each read. A server that keeps the connection open costs that
      // wait, then whatever has arrived is returned.
      if (::poll(&p, 1, 5000) <= 0) break;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      answer.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return answer;
}

int RawStatus(const std::string& answer) {
  // "HTTP/1.1 404 Not Found"
  size_t sp = answer.find(' ');
  if (answer.rfind("HTTP/", 0) != 0 || sp == std::string::npos) return 0;
  // For "HTTP/1.1 404 Not Found" sp is 8, so atoi starts at "404" and stops at the next space.
  return std::atoi(answer.c_str() + sp + 1);
}

// Returns 0 if listenLoopback fails, as port then keeps its initial value.
int ClosedPort() {
  int port = 0;
  int fd = listenLoopback(&port);
  ::close(fd);
  return port;
}

}  // namespace http_test
