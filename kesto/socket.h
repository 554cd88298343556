// Socket send and receive that retry interrupted and would-block attempts.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace kesto {

// Sends on a connected socket; an attempt failing with EINTR or EAGAIN prints
// "send error:" and the system's text on standard error and is repeated at
// once. Returns the result of the last attempt (as send(2)).
ssize_t sock_send(int sock, const void* data, size_t length, int flags);

// Receives; attempts failing with EINTR or EAGAIN are repeated at once.
// Returns the result of the last attempt (as recv(2)).
ssize_t sock_recv(int sock, void* buffer, size_t size, int flags);

// Asks for a receive buffer of `bytes`: past the system's limit where the
// process may (SO_RCVBUFFORCE), else up to that limit (SO_RCVBUF).
void SetReceiveBuffer(int sock, int bytes);

}  // namespace kesto
