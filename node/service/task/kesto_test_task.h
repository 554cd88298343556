// A speed test of the transfer protocol: a listener on a fixed port over a
// storage that holds nothing (uploads are dropped, downloads deliver zeros),
// serving any number of connections, each for at most a set duration. It
// reports nothing and is not held by the task manager.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "kesto/kesto.h"
#include "node/service/firewall.h"
#include "transfer/msg/task.h"

namespace node::service::task {

inline constexpr uint16_t kKestoTestPort = 9999;
inline constexpr uint64_t kKestoTestBytes = 8053063680ull;  // 7.5 GiB, the size every name has
inline constexpr std::chrono::seconds kKestoTestDuration{30};

struct KestoTestEnv {
  const Firewall* firewall = nullptr;  // set when the node manages firewall rules
  uint16_t port = kKestoTestPort;
  int accept_timeout_us = 2'000'000;
  std::chrono::milliseconds stat_interval{1000};
};

// Configured by one thread, then Run on its worker; nothing is shared with
// other threads besides the port and the library's log level.
class KestoTestTask {
 public:
  KestoTestTask(transfer::msg::BaseTask base, int operation, KestoTestEnv env)
      : base_(std::move(base)), operation_(operation), env_(env), port_(env.port) {}

  // The test's whole life: firewall rule, listener until three accepts in a
  // row bring no connection (or a set-up step fails), rule removed.
  void Run();

  // 0 does nothing.
  void SetMaxBitrate(uint64_t bits_per_second) {
    if (bits_per_second > 0) max_bitrate_ = bits_per_second;
  }
  void SetPort(uint16_t port) { port_ = port; }
  void SetKestoLogLevel(int level) { kesto_log_level_ = level; }
  void SetKestoBackend(int backend) { kesto_backend_ = backend; }
  void SetMaxBytes(uint64_t bytes) { max_bytes_ = bytes; }
  void SetMaxDuration(std::chrono::seconds d) { max_duration_ = d; }

  uint64_t MaxBytes() const { return max_bytes_; }
  std::chrono::seconds MaxDuration() const { return max_duration_; }
  uint16_t Port() const { return port_; }
  int Operation() const { return operation_; }
  // "<KestoTest(%s)>".
  std::string String() const;

 private:
  void runKestoServer();
  void handleKestoConn(KestoHandle conn);

  const transfer::msg::BaseTask base_;
  const int operation_;
  const KestoTestEnv env_;
  uint16_t port_;
  uint64_t max_bytes_ = kKestoTestBytes;
  std::chrono::seconds max_duration_ = kKestoTestDuration;
  uint64_t max_bitrate_ = 0;
  int kesto_log_level_ = 0;
  int kesto_backend_ = 0;
};

}  // namespace node::service::task
