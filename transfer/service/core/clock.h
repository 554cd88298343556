// The time the engines, schedules and writers of the transfer core decide
// by: Unix seconds and a steady time point, handed over in their
// dependencies so that a test can step them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace transfer::core {

// Copyable; the functions it holds must be thread-safe and outlive every
// copy. A default Clock is the real one.
struct Clock {
  using Steady = std::chrono::steady_clock;

  // Unix seconds: row times, deadlines, expiries. Empty: the system clock.
  std::function<int64_t()> unix_seconds;
  // Elapsed time within a run (lock renewals, time slices, report ages).
  // Empty: std::chrono::steady_clock. Waits on condition variables and
  // sleeps keep the real steady clock: a stepped clock cannot wake them.
  std::function<Steady::time_point()> steady;

  int64_t Now() const;
  Steady::time_point SteadyNow() const;
  // Now as a function, for parts that take `std::function<int64_t()>`.
  std::function<int64_t()> UnixFn() const;
  std::function<Steady::time_point()> SteadyFn() const;
};

}  // namespace transfer::core
