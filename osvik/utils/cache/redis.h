// The Redis connection pool of the transfer and zone services, as a face
// over platform::redis::Pool: built from a Redis URL at start-up without
// dialling, so a service starts while Redis is down; the first command that
// reaches the server opens the pool, and until then every command returns
// the dial error.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/mutex.h"
#include "platform/base/result.h"
#include "platform/base/thread_annotations.h"
#include "platform/redis/redis.h"

namespace osvik::cache {

class RedisPool {
 public:
  static constexpr std::chrono::milliseconds kPingAfterIdle{1000};

  // A pool for url ("redis://[:password@]host[:port][/db]" or
  // "host[:port]") keeping at most max_idle idle connections, closing
  // those idle longer than idle_timeout, with no limit on open
  // connections. A reused connection is checked with PING only when it has
  // been idle for kPingAfterIdle or longer; a connection that saw a transport
  // failure is closed, never reused. kInvalid for a bad URL. Nothing is
  // dialled here.
  [[nodiscard]] static platform::Result<std::shared_ptr<RedisPool>> New2(std::string_view url, int max_idle,
                                                                         std::chrono::seconds idle_timeout);
  // New2 with 20 idle connections and an idle time-out of 240 s.
  [[nodiscard]] static platform::Result<std::shared_ptr<RedisPool>> New(std::string_view url);
  // From ready options (tests, or callers that parsed the URL themselves).
  static std::shared_ptr<RedisPool> FromOptions(platform::redis::Options options);

  // The underlying pool, opened on first success: a dial failure (kIo,
  // kTimeout, kAuth, kInvalid for a refused SELECT) is returned and the
  // next call tries again. Thread-safe; the handle is cheap to copy.
  [[nodiscard]] platform::Result<platform::redis::Pool> Pool();

  const platform::redis::Options& options() const { return options_; }

 private:
  explicit RedisPool(platform::redis::Options options) : options_(std::move(options)) {}

  const platform::redis::Options options_;
  platform::Mutex mu_;
  std::optional<platform::redis::Pool> pool_ GUARDED_BY(mu_);
};

}  // namespace osvik::cache
