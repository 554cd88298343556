// A redis-server of the test's own, on a free loopback port with its data
// in a directory of the test, so a test may stop and start it without
// touching other tests. It saves its data on a graceful stop and loads it
// at start, as an operator's Redis with the stock snapshot settings does.
#pragma once

#include <memory>
#include <string>

#include "platform/base/result.h"
#include "testing/child_process.h"

namespace e2e {

class PrivateRedis {
 public:
  // `dir` holds the snapshot and the server's log; it must outlive the server.
  explicit PrivateRedis(std::string dir) : dir_(std::move(dir)) {}
  // Kills the server when it still runs.
  ~PrivateRedis() = default;

  // Starts the server on a free port (the first start) or on the port it had
  // (later starts) and waits until it accepts connections. kIo when it does
  // not come up within 10 s.
  [[nodiscard]] platform::Status Start();
  // SIGTERM: the server saves its data and exits; waits up to 20 s.
  [[nodiscard]] platform::Status Stop();
  // kill -9: whatever was not saved is lost.
  void Kill();
  // kill -9, the snapshot removed, and a start on the same port: the server
  // comes back empty, as one that keeps no data does after a restart.
  [[nodiscard]] platform::Status RestartWithoutData();

  int port() const { return port_; }
  // "redis://127.0.0.1:<port>/<db>"
  std::string Url(int db) const;
  std::string Log() const;  // the output of every run

 private:
  [[nodiscard]] platform::Status startOn(int port);

  std::string dir_;
  int port_ = 0;
  int runs_ = 0;
  std::unique_ptr<testing_util::ChildProcess> server_;
};

}  // namespace e2e
