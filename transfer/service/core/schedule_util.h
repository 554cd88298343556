// What the package schedules share: a periodic timer thread, the ready flag
// that elects the instance which reloads a schedule, and times in log lines.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "osvik/utils/cache/redis.h"
#include "platform/base/mutex.h"
#include "platform/base/result.h"
#include "platform/base/thread_annotations.h"

namespace transfer::core {

// Calls a function once per interval on a thread of its own. Thread-safe.
class Ticker {
 public:
  Ticker() = default;
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;
  ~Ticker() { Stop(); }

  // The first call comes one interval from now. A call that overruns the
  // interval delays the next one (calls never overlap or bunch up). False,
  // and nothing started, when already started or stopped, or for an
  // interval below 1 ms.
  bool Start(std::chrono::milliseconds interval, std::function<void()> fn);
  // Ends the thread after the call under way. REQUIRES: not called from fn.
  void Stop();

 private:
  void loop(std::chrono::milliseconds interval, const std::function<void()>& fn);

  platform::Mutex mu_;
  std::condition_variable cv_;
  bool stop_ GUARDED_BY(mu_) = false;
  std::thread thread_ GUARDED_BY(mu_);
};

// SET key 1 NX EX ttl. False only when this call set the key: this
// instance then reloads. True when the key was there already, and on any
// Redis failure (no reload without the flag).
bool ReadyFlagRaised(osvik::cache::RedisPool& redis, const std::string& key, std::chrono::seconds ttl);

// ZSCORE key member as whole seconds; nullopt when the member is absent.
[[nodiscard]] platform::Result<std::optional<int64_t>> ZScoreSeconds(osvik::cache::RedisPool& redis,
                                                                     const std::string& key, const std::string& member);

// "2006-01-02 15:04:05 +0700 XYZ": local time with the zone's offset and
// abbreviation.
std::string LocalTimeText(int64_t unix_seconds);

}  // namespace transfer::core
