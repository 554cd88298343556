// A clock that stands still until its test steps it, for the engines'
// deps: its Unix seconds and steady time move together, by the test's
// steps only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>

#include "transfer/service/core/clock.h"

namespace transfer::core::core_testing {

// Thread-safe. Starts at the system time of its construction (so rows it
// stamps are as recent as the database's own); REQUIRES: outlives every
// Clock that Get handed out.
class StepClock {
 public:
  StepClock() : start_(static_cast<int64_t>(std::time(nullptr))), steady_start_(Clock::Steady::now()) {}

  Clock Get() {
    Clock c;
    c.unix_seconds = [this] { return Now(); };
    c.steady = [this] { return SteadyNow(); };
    return c;
  }
  void Step(std::chrono::milliseconds d) { elapsed_ms_.fetch_add(d.count()); }
  // Steps whole seconds until Now() is that second, when it is later.
  void StepTo(int64_t unix_seconds) {
    const int64_t now = Now();
    if (unix_seconds > now) Step(std::chrono::seconds(unix_seconds - now));
  }

  // Unix seconds: the start plus the whole seconds stepped.
  int64_t Now() const { return start_ + elapsed_ms_.load() / 1000; }
  Clock::Steady::time_point SteadyNow() const { return steady_start_ + std::chrono::milliseconds(elapsed_ms_.load()); }

 private:
  const int64_t start_;
  const Clock::Steady::time_point steady_start_;
  std::atomic<int64_t> elapsed_ms_{0};
};

}  // namespace transfer::core::core_testing
