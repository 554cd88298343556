// Task ports: a random draw within the configured range of each transport,
// checked free by a trial listen, up to five draws per task.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "platform/base/mutex.h"
#include "platform/base/result.h"
#include "platform/base/thread_annotations.h"

namespace node::service {

// Low < High, both 16-bit port numbers.
class RangePort {
 public:
  // Stores both when low < high; else kInvalid "Invalid range [%d %d]" and
  // the old values stay.
  [[nodiscard]] platform::Status SetRange(uint16_t low, uint16_t high);
  uint16_t low() const { return low_; }
  uint16_t high() const { return high_; }

 private:
  uint16_t low_ = 0;
  uint16_t high_ = 0;
};

class PortScheduler {
 public:
  virtual ~PortScheduler() = default;
  // A port to try. Thread-safe.
  virtual uint16_t Port() = 0;
};

// Low + a uniform draw from 0 to High - Low, from a generator of its own.
class RandomPortScheduler final : public PortScheduler {
 public:
  // Null when low >= high. `seed` seeds the generator (start-up passes a
  // draw of the system's random device; tests a fixed value).
  static std::unique_ptr<RandomPortScheduler> New(uint16_t low, uint16_t high, uint64_t seed);
  uint16_t Port() override;

 private:
  RandomPortScheduler(RangePort range, uint64_t seed) : range_(range), gen_(seed) {}
  const RangePort range_;
  platform::Mutex mu_;
  std::mt19937_64 gen_ GUARDED_BY(mu_);
};

class PortChecker {
 public:
  virtual ~PortChecker() = default;
  // True when `port` can be used for `protocol` ("tcp" or "udp") now.
  virtual bool IsValid(std::string_view protocol, uint16_t port) = 0;
};

// "tcp": a TCP listener on 0.0.0.0:port; "udp": a UDP socket bound to
// 0.0.0.0:port; closed at once. A failure prints its text on standard
// output (no line end) and gives false; any other protocol gives false.
class PortCheckByListen final : public PortChecker {
 public:
  bool IsValid(std::string_view protocol, uint16_t port) override;
};

// FetchPort over the two schedulers and the checker installed at start-up.
class PortFetcher {
 public:
  PortFetcher(std::shared_ptr<PortScheduler> udp, std::shared_ptr<PortScheduler> tcp,
              std::shared_ptr<PortChecker> checker)
      : udp_(std::move(udp)), tcp_(std::move(tcp)), checker_(std::move(checker)) {}

  // A free port for a task of `protocol`: up to 5 draws from that
  // protocol's scheduler, the first one the checker passes. Errors (kInternal
  // / kInvalid / kBusy): "no port scheduler or checker", "Invalid protocol
  // %s", "Fetch Udp Port failed too many times" (for either protocol).
  // Thread-safe.
  [[nodiscard]] platform::Result<uint16_t> FetchPort(std::string_view protocol) const;

 private:
  const std::shared_ptr<PortScheduler> udp_;
  const std::shared_ptr<PortScheduler> tcp_;
  const std::shared_ptr<PortChecker> checker_;
};

// The protocol of a task's transport back end: "tcp" for 1 (WebSocket),
// "udp" for any other.
inline const char* ProtocolOfBackend(int kesto_backend) { return kesto_backend == 1 ? "tcp" : "udp"; }

}  // namespace node::service
