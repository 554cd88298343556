// What every background writer of the transfer core (event queues,
// notifications, keepalives, log writers) is told at start-up, and the
// counts by which an operator sees what it handed over, dropped or failed.
#pragma once

#include <atomic>
#include <cstdint>

#include "transfer/service/core/clock.h"

namespace transfer::misc {

struct WatcherOptions {
  // [rpc] use_manage_rpc: names come from the management service and
  // notifications and keepalives are sent to it.
  bool use_manage_rpc = false;
  // The times a writer stamps itself (the core's clock once wired).
  core::Clock clock;

  int64_t Now() const { return clock.Now(); }
};

// A snapshot of Counters.
struct Counts {
  uint64_t queued = 0;   // items handed over
  uint64_t dropped = 0;  // items refused by a full queue (each logged at ERROR)
  uint64_t failed = 0;   // items whose final step failed (each logged at ERROR)
};

// Thread-safe.
class Counters {
 public:
  void Queued() { queued_.fetch_add(1, std::memory_order_relaxed); }
  void Dropped() { dropped_.fetch_add(1, std::memory_order_relaxed); }
  void Failed() { failed_.fetch_add(1, std::memory_order_relaxed); }
  // An item handed over, then given up by a later stage of the hand-over.
  void QueuedThenDropped() {
    queued_.fetch_sub(1, std::memory_order_relaxed);
    dropped_.fetch_add(1, std::memory_order_relaxed);
  }
  Counts Get() const {
    return {queued_.load(std::memory_order_relaxed), dropped_.load(std::memory_order_relaxed),
            failed_.load(std::memory_order_relaxed)};
  }

 private:
  std::atomic<uint64_t> queued_{0};
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> failed_{0};
};

}  // namespace transfer::misc
