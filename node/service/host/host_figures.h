// The host's figures for the zone: the operating-system text sent at login
// and the memory and CPU load of every full keepalive, read from the Linux
// files below a root directory ("/" on a real host, a fixture in tests).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/base/mutex.h"
#include "platform/base/result.h"
#include "platform/base/thread_annotations.h"

namespace node::service {

// Jiffy counters of the first line of proc/stat: user, nice, sys, idle,
// iowait, irq, softirq and two more that stay 0, with the sample's time.
struct CpuStat {
  int64_t counters[9] = {};
  std::chrono::steady_clock::time_point taken;

  int64_t Total() const;
  int64_t Idle() const { return counters[3]; }
};

// Busy percent between two samples, the earlier one first by time: 0 when
// both totals are equal, else 100 * (busy jiffies) / (all jiffies), the
// division truncating toward zero. Waiting for I/O counts as busy.
int64_t CpuUsage(const CpuStat& a, const CpuStat& b);

// Parses the first line of proc/stat ("cpu" and seven numbers).
// kInvalid "CPU regexp didn't not match" when it does not fit.
platform::Result<CpuStat> ParseCpuLine(const std::string& line);

struct MemInfo {
  uint64_t total = 0;  // MemTotal, bytes
  uint64_t free = 0;   // MemFree + Buffers + Cached, bytes
};

class HostFigures {
 public:
  // Waits between the two CPU samples; tests pass one that returns at once.
  using Sleeper = std::function<void(std::chrono::milliseconds)>;

  // `root` holds proc/ and etc/ ("/" for the host itself).
  explicit HostFigures(std::string root, Sleeper sleeper = {});

  // The first line of etc/redhat-release, or of proc/version when the first
  // cannot be opened, without carriage returns and line feeds at its ends.
  // Empty when neither opens or the line has no line feed. A non-empty text
  // is kept for the life of this object. Thread-safe.
  std::string GetOS();

  // proc/meminfo: total = MemTotal, free = MemFree + Buffers + Cached (kB
  // lines, times 1024). When the file ends before all four lines, the
  // result carries the total seen so far and free 0 together with the
  // failure (kIo "EOF"); an unreadable file gives zeros and kIo.
  struct MemResult {
    MemInfo info;
    platform::Status status;
  };
  MemResult GetMemInfo() const;

  // Busy CPU percent over 200 ms: two samples of proc/stat with a wait in
  // between. Blocks the caller for that time.
  platform::Result<int64_t> GetCpuUsage() const;

 private:
  platform::Result<CpuStat> sample() const;

  const std::string root_;
  const Sleeper sleeper_;
  platform::Mutex mu_;
  std::string os_ GUARDED_BY(mu_);
};

}  // namespace node::service
