// Plain TCP helpers for the HTTP tests: a listener that accepts and never
// answers, and a one-shot request written byte for byte (no client library
// in between to tidy the path).
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace http_test {

// Listens on 127.0.0.1, accepts every connection and keeps it open without
// ever writing.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<int> accepted_;
};

// Sends `request` as is to 127.0.0.1:port and returns everything the server
// wrote until it closed the connection ("" on a socket failure).
std::string RawExchange(int port, const std::string& request);

// The status code of a raw answer, 0 when there is none.
int RawStatus(const std::string& answer);

// A port on 127.0.0.1 that nobody listens on (bound, then closed).
int ClosedPort();

}  // namespace http_test
