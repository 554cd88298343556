// One phase of an hourly pass: six slice workers over the hour's ten-minute
// slices, run on threads of their own, with a stop flag that a failed
// slice raises and that every worker watches between rows. The runner joins
// all six before it returns, so nothing of a phase outlives it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/base/result.h"
#include "platform/redis/redis.h"

namespace statistics {

inline constexpr int kSlices = 6;
inline constexpr int kSliceSeconds = 600;
// A progress line is logged every this many rows of a phase.
inline constexpr int64_t kProgressRows = 2000;

// What a slice worker is given. Shared counters belong to the phase.
class Slice {
 public:
  Slice(int index, std::string from, std::string to, const std::string& title, const std::string& hour_end,
        std::atomic<int64_t>& rows, const std::atomic<bool>& stop)
      : index_(index),
        from_(std::move(from)),
        to_(std::move(to)),
        title_(title),
        hour_end_(hour_end),
        rows_(rows),
        stop_(stop) {}

  int index() const { return index_; }
  // The slice's bounds as time texts: hour start + 600 * index and + 600.
  const std::string& from() const { return from_; }
  const std::string& to() const { return to_; }
  // The text closing most log lines of the hour (its end).
  const std::string& hour_end() const { return hour_end_; }
  // Counts a row about to be handled; logs "<title>正在处理：<n> dt:<hour
  // end> threadId:<slice>" when the phase's count is a multiple of 2000.
  void CountRow() const;
  // True once another slice failed: the worker should return at once.
  bool stopped() const { return stop_.load(std::memory_order_relaxed); }

 private:
  int index_;
  std::string from_, to_;
  const std::string& title_;
  const std::string& hour_end_;
  std::atomic<int64_t>& rows_;
  const std::atomic<bool>& stop_;
};

// A slice worker: reads its slice and merges what it found. A failure (or
// a thrown exception, caught at the worker's edge and logged) fails the
// phase. `redis` is a connection of its own on the job's database.
using SliceWorker = std::function<platform::Status(const Slice& slice, platform::redis::Conn& redis)>;

// Borrows a connection on the job's Redis database (GetCacheConn).
using RedisSource = std::function<platform::Result<platform::redis::Conn>()>;

struct Phase {
  std::string title;  // "[log_task_hour] " and so on, trailing blank included
  SliceWorker work;
};

// Logs "<title>开始。dt:<hour end>", runs the six workers for the hour from
// `hour_start` and waits for them. True when all six finished; false when
// one failed (the others were stopped and joined).
bool RunPhase(const Phase& phase, const std::string& hour_start, const std::string& hour_end, const RedisSource& redis);

}  // namespace statistics
