// The server's connections: one thread accepts and reads every connection
// with epoll until a whole request has arrived, and only then hands the
// connection to a bounded pool of worker threads. An idle or slow client
// therefore costs a socket and a buffer, never a worker. The loop enforces
// the head's deadline, the body's idle time-out and minimum rate, the idle
// keep-alive time-out, the budget of buffered bodies and the cap on open
// connections; what a request means is the worker's business.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/http/body_budget.h"
#include "platform/http/request_framer.h"

namespace platform::http {

struct LoopOptions {
  int backlog = 1024;
  // The deadlines of a head and a body, as ServerOptions' fields of the
  // same names say.
  std::chrono::milliseconds head_timeout{20000};
  std::chrono::milliseconds head_max_timeout{40000};
  size_t head_min_rate = 500;
  std::chrono::milliseconds body_idle_timeout{20000};
  std::chrono::milliseconds body_grace{20000};
  size_t body_min_rate = 500;
  // After a refusal, what the peer still sends is read and dropped for at
  // most this long, so that it reads the answer rather than a reset.
  std::chrono::milliseconds drain_timeout{5000};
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
  // after the answer the rest is drained (drain_timeout).
  std::function<size_t(std::string_view request_line)> body_limit;
  // Body bytes buffered count against it from their arrival until the
  // worker has served their request; a body that does not fit is refused
  // 503. Null: no bound.
  std::shared_ptr<BodyBudget> body_budget;
};

// One connection as a worker sees it. Used by one thread at a time.
class Connection {
 public:
  // The bytes received and not yet consumed; a whole request comes first
  // (or, with too_large(), all that came of one).
  std::string& input() { return in_; }
  bool too_large() const { return too_large_; }
  // Not 0: the loop refused the request at the front of input() (of which
  // maybe only part of the head came) with this status: 400 for framing it
  // cannot read or trust, 408 for a head or body too slow, 414 or 431 for a
  // request line or head too long, 503 for a body over the body budget.
  // The connection closes after the answer.
  int refused() const { return refused_; }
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
  Connection(int fd, size_t max_head) : fd_(fd), framer_(max_head) {}
  int fd_;
  std::string in_;
  RequestFramer framer_;  // loop only: frames the request at the front of in_
  bool too_large_ = false;
  int refused_ = 0;
  bool bad_ = false;
  size_t request_length_ = 0;
  bool continue_sent_ = false;
  bool writing_ = false;
  std::chrono::steady_clock::time_point write_deadline_{};
  std::chrono::milliseconds write_timeout_{5000};
  // Loop only, but for charged_, which the worker gives back.
  std::chrono::steady_clock::time_point deadline_{};
  std::chrono::steady_clock::time_point started_{};    // a request's first byte, then its body's start
  std::chrono::steady_clock::time_point last_byte_{};  // of the body
  bool reading_ = false;                               // a request begun
  bool head_done_ = false;                             // its head has come
  bool draining_ = false;                              // answered a refusal: input is dropped until close
  bool limit_known_ = false;                           // body_limit_ is this request's
  size_t body_limit_ = 0;
  size_t charged_ = 0;  // bytes of this request held in the body budget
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
