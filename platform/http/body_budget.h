// A bound on the request-body bytes a program holds before its handlers have
// answered them, shared by every connection of every listener given it, so
// that clients nobody has authenticated yet cannot hold more memory than it.
#pragma once

#include <atomic>
#include <cstddef>

namespace platform::http {

class BodyBudget {
 public:
  // 0: no bound.
  explicit BodyBudget(size_t bytes) : bytes_(bytes) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // Takes n bytes; false, taking nothing, when that would hold more than
  // the bound. Thread-safe.
  [[nodiscard]] bool Take(size_t n);
  // Gives back n bytes taken before. Thread-safe.
  void Give(size_t n);
  size_t held() const { return held_.load(std::memory_order_relaxed); }
  size_t bytes() const { return bytes_; }

 private:
  const size_t bytes_;
  std::atomic<size_t> held_{0};
};

}  // namespace platform::http
