// A stand-in for a transfer node's HTTP API in zone tests: an HTTP server
// on port 9008 (where the zone calls its nodes) of a loopback address of
// its own, 127.0.0.N, so each fake node is a node address of its own. It
// records every request and answers from a responder per method and path
// (404 when none is set).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "platform/http/server.h"
#include "testing/fake_http_server.h"

namespace zone::testing {

class FakeNode {
 public:
  using Responder = std::function<testing_util::FakeReply(const testing_util::RecordedRequest&)>;

  FakeNode();
  ~FakeNode();

  // Binds the first free 127.0.0.N (N from 2 to 254, starting at an
  // offset of this process) on `port`.
  [[nodiscard]] platform::Status Start(int port = 9008);
  void Stop();
  // "127.0.0.N"
  const std::string& addr() const { return addr_; }

  // Every request to method + path (e.g. "/node/api/v1/upload") gets the
  // responder's reply; Answer always gives `reply`.
  void AnswerWith(const std::string& method, const std::string& path, Responder responder);
  void Answer(const std::string& method, const std::string& path, testing_util::FakeReply reply);

  std::vector<testing_util::RecordedRequest> RequestsTo(const std::string& method, const std::string& path) const;
  // True once n requests to method + path arrived; false after `timeout`.
  bool WaitFor(const std::string& method, const std::string& path, size_t n,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  platform::http::Server server_;
  std::string addr_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<testing_util::RecordedRequest> requests_;                  // guarded by mu_
  std::map<std::pair<std::string, std::string>, Responder> responders_;  // guarded by mu_
};

}  // namespace zone::testing
