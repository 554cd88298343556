// A stand-in for a transfer node's HTTP API in zone tests: the scripted
// fake server on port 9008 (where the zone calls its nodes) of a loopback
// address of its own, 127.0.0.N, so each fake node is a node address of its
// own. Unscripted requests get the node's own 404 answer.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "testing/fake_http_server.h"

namespace zone::testing {

class FakeNode {
 public:
  using Responder = testing_util::FakeHttpServer::Responder;

  FakeNode();

  // Binds the first free 127.0.0.N (N from 3 to 254, starting at an
  // offset of this process) on `port`.
  [[nodiscard]] platform::Status Start(int port = 9008);
  void Stop() { server_.Stop(); }
  // "127.0.0.N"
  const std::string& addr() const { return addr_; }

  // Every request to method + path (e.g. "/node/api/v1/upload") gets the
  // responder's reply; Answer always gives `reply`.
  void AnswerWith(const std::string& method, const std::string& path, Responder responder) {
    server_.AnswerWith(method, path, std::move(responder));
  }
  void Answer(const std::string& method, const std::string& path, testing_util::FakeReply reply) {
    server_.Answer(method, path, std::move(reply));
  }

  std::vector<testing_util::RecordedRequest> RequestsTo(const std::string& method, const std::string& path) const {
    return server_.RequestsTo(method, path);
  }
  // True once n requests to method + path arrived; false after `timeout`.
  bool WaitFor(const std::string& method, const std::string& path, size_t n,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    return server_.WaitForRequestsTo(method, path, n, timeout);
  }

 private:
  testing_util::FakeHttpServer server_;
  std::string addr_;
};

}  // namespace zone::testing
