// A raw exchange over one loopback connection.
#include "testing/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <thread>

namespace testing_util {
namespace {

// The first answer's status, body and "Connection: close", and how many
// whole answers (head and Content-Length body) follow one another.
void parseAnswers(RawReply* r) {
  const std::string& b = r->bytes;
  for (size_t at = 0; b.compare(at, 9, "HTTP/1.1 ") == 0;) {
    size_t end = b.find("\r\n\r\n", at);
    if (end == std::string::npos) break;
    std::string head = b.substr(at, end - at);
    // Only this copy is lowered, so header names match in whatever case the listener wrote them
    // while the body is still cut from the original bytes.
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t cl = head.find("\r\ncontent-length:");
    // 17 is the length of "\r\ncontent-length:", and strtoul skips the blank after it. Without the
    // header the length is 0, and the next answer is sought right after the empty line.
    size_t length = cl == std::string::npos ? 0 : std::strtoul(head.c_str() + cl + 17, nullptr, 10);
    if (r->answers++ == 0) {
      // 9 steps over "HTTP/1.1 ", so "HTTP/1.1 404 Not Found" gives 404: atoi stops at the blank.
      r->status = std::atoi(b.c_str() + at + 9);
      r->says_close = head.find("\r\nconnection: close") != std::string::npos;
      r->body = b.substr(end + 4, length);
    }
    at = end + 4 + length;
  }
}

}  // namespace

int ConnectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

RawReply RawSend(int port, const std::vector<std::string>& parts, std::chrono::milliseconds wait,
                 std::chrono::milliseconds gap) {
  RawReply r;
  int fd = ConnectLoopback(port);
  if (fd < 0) return r;
  std::atomic<bool> sent{false};
  std::thread writer([&] {
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(gap);
      std::string_view left = parts[i];
      while (!left.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; the default
        // SIGPIPE would end the test process. send may also take only a part, hence the loop over
        // what is left.
        ssize_t n = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        left.remove_prefix(static_cast<size_t>(n));
      }
    }
    sent = true;
  });
  auto deadline = std::chrono::steady_clock::now() + wait;
  char buf[16384];
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    if (sent && now >= deadline) break;
    // While the writer is busy the deadline keeps moving, so `wait` counts from about the end of
    // the last part. The 50 ms poll below lets a silent connection come back here to notice
    // `sent`.
    if (!sent) deadline = now + wait;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      r.closed = true;
      break;
    }
    r.bytes.append(buf, static_cast<size_t>(n));
  }
  ::shutdown(fd, SHUT_RDWR);
  // The shutdown comes first because it wakes a writer blocked in send on a full buffer, which
  // join would otherwise wait for. The close comes last, so the descriptor cannot be reused while
  // the writer still holds it.
  writer.join();
  ::close(fd);
  parseAnswers(&r);
  return r;
}

}  // namespace testing_util
