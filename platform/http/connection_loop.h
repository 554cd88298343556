// The server's connections: one thread accepts and reads every connection
// with epoll until a whole request has arrived, and only then hands the
// connection to a bounded pool of worker threads. An idle or slow client
// therefore costs a socket and a buffer, never a worker. The loop enforces
// the whole-request deadline, the idle keep-alive time-out and the cap on
// open connections; what a request means is the worker's business.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace platform::http {

struct LoopOptions {
  int backlog = 1024;
  // From the first byte of a request to its last (head and body).
  std::chrono::milliseconds request_timeout{5000};
  // An open connection with no request begun is closed after this.
  std::chrono::milliseconds idle_timeout{5000};
  // For writing one whole answer.
  std::chrono::milliseconds write_timeout{5000};
  // Open connections beyond this are answered 503 and closed at once.
  size_t max_connections = 2048;
  int threads = 8;
  size_t max_head_bytes = 64 * 1024;
  size_t max_body_bytes = 0;  // 0: no limit
  // The body limit of one request from its request line ("POST /a HTTP/1.1",
  // no line end), asked once the line has come; unset: max_body_bytes. A
  // body over it is handed over as too_large() once its head has come, and
  // after the answer the rest is read and dropped until the peer closes or
  // request_timeout passes, so the peer reads the answer, not a reset.
  std::function<size_t(std::string_view request_line)> body_limit;
};

// One connection as a worker sees it. Used by one thread at a time.
class Connection {
 public:
  // The bytes received and not yet consumed; a whole request comes first
  // (or, with too_large(), all that came of one).
  std::string& input() { return in_; }
  bool too_large() const { return too_large_; }
  // The connection closes after this answer (the peer shut its side).
  bool bad() const { return bad_; }
  // Bytes of the whole request at the front of input(), head and body, as
  // the loop framed it; the parser reads no further.
  size_t request_length() const { return request_length_; }
  // Writes all of `data` before the loop's write deadline (counted from the
  // first Write of this answer). False when the peer is gone or too slow.
  bool Write(std::string_view data);
  const std::string& peer_addr() const { return peer_addr_; }
  int peer_port() const { return peer_port_; }
  const std::string& local_addr() const { return local_addr_; }
  int local_port() const { return local_port_; }
  int fd() const { return fd_; }

 private:
  friend class ConnectionLoop;
  explicit Connection(int fd) : fd_(fd) {}
  int fd_;
  std::string in_;
  bool too_large_ = false;
  bool bad_ = false;
  size_t request_length_ = 0;
  bool continue_sent_ = false;
  bool writing_ = false;
  std::chrono::steady_clock::time_point write_deadline_{};
  std::chrono::milliseconds write_timeout_{5000};
  std::chrono::steady_clock::time_point deadline_{};  // loop only
  bool reading_ = false;                              // loop only: a request begun
  bool draining_ = false;                             // answered too_large: input is dropped until close
  bool limit_known_ = false;                          // body_limit_ is this request's
  size_t body_limit_ = 0;
  std::string peer_addr_, local_addr_;
  int peer_port_ = 0, local_port_ = 0;
};

class ConnectionLoop {
 public:
  // Serves the request at the front of the connection's input and consumes
  // it; returns true to keep the connection open for the next request.
  // `closing` is set when the server is stopping: answer, then close.
  using ServeFn = std::function<bool(Connection& conn, bool closing)>;

  ConnectionLoop(LoopOptions options, ServeFn serve);
  ~ConnectionLoop();  // Stop()s
  ConnectionLoop(const ConnectionLoop&) = delete;
  ConnectionLoop& operator=(const ConnectionLoop&) = delete;

  // Binds host:port (0: ephemeral), listens with the backlog and starts the
  // loop and the workers. Returns the bound port; kIo when it cannot bind.
  Result<int> Start(const std::string& host, int port);
  // Stops accepting, closes the connections without a request under way,
  // lets the workers finish the requests they have and joins every thread.
  void Stop();
  // Blocks until stopped: Ok after Stop(), kIo when the loop failed.
  Status Wait();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::http
