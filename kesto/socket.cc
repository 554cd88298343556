// Retrying socket send and receive.
#include "kesto/socket.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kesto {

// Repeats send and recv at once on EINTR or EAGAIN and hands back any other result, including a
// partial count or recv's 0. On a non-blocking socket the calls therefore return only on progress,
// end of stream or another error.
ssize_t sock_send(int sock, const void* data, size_t length, int flags) {
  for (;;) {
    ssize_t r = send(sock, data, length, flags);
    if (r >= 0 || (errno != EINTR && errno != EAGAIN)) return r;
    std::fprintf(stderr, "send error:%s\n", std::strerror(errno));
  }
}

ssize_t sock_recv(int sock, void* buffer, size_t size, int flags) {
  for (;;) {
    ssize_t r = recv(sock, buffer, size, flags);
    if (r >= 0 || (errno != EINTR && errno != EAGAIN)) return r;
  }
}

void SetReceiveBuffer(int sock, int bytes) {
  // The forced option needs CAP_NET_ADMIN. The result of the fallback is dropped, so callers are
  // not told of a smaller buffer.
  if (setsockopt(sock, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0) return;
  (void)setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

}  // namespace kesto
