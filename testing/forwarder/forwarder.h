// A stand-in for the load balancer operators put in front of several
// transfer-service instances: an HTTP reverse proxy on loopback that passes
// each request to one live instance in turn and, when an instance refuses
// the connection, to the next one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/result.h"

namespace testing_util {

class Forwarder {
 public:
  Forwarder();
  // Stop().
  ~Forwarder();
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;

  // Listens on 127.0.0.1 (ephemeral port) and forwards to `backends`
  // ("http://host:port" each), round robin. A request whose connection no
  // backend accepts is answered 502; one that a backend accepted and then
  // dropped is answered 502 without trying another (it may have been
  // served). kInvalid for no or a malformed backend; kIo when it cannot
  // listen.
  [[nodiscard]] platform::Status Start(const std::vector<std::string>& backends);
  // Stops listening and waits for the requests being served.
  void Stop();

  int port() const;
  std::string BaseUrl() const;
  // Requests each backend answered so far, in the order of `backends`.
  std::vector<int> Answered() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace testing_util
