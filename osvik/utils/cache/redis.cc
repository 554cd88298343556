// RedisPool: URL settings for the platform pool, opened lazily.
#include "osvik/utils/cache/redis.h"

namespace osvik::cache {

platform::Result<std::shared_ptr<RedisPool>> RedisPool::New2(std::string_view url, int max_idle,
                                                             std::chrono::seconds idle_timeout) {
  auto opts = platform::redis::ParseUrl(url);
  if (!opts.ok()) return opts.status();
  opts->max_idle = max_idle < 0 ? 0 : max_idle;
  opts->idle_timeout = idle_timeout;
  opts->max_open = 0;
  // A connection in steady use is handed out unchecked (a socket the server
  // closed shows as readable and is replaced without a round trip); one idle
  // for a while is sent PING first, and one that failed is never reused.
  opts->ping_after_idle = kPingAfterIdle;
  return FromOptions(std::move(opts).value());
}

platform::Result<std::shared_ptr<RedisPool>> RedisPool::New(std::string_view url) {
  return New2(url, 20, std::chrono::seconds(240));
}

std::shared_ptr<RedisPool> RedisPool::FromOptions(platform::redis::Options options) {
  return std::shared_ptr<RedisPool>(new RedisPool(std::move(options)));
}

platform::Result<platform::redis::Pool> RedisPool::Pool() {
  {
    platform::MutexLock lock(mu_);
    if (pool_) return *pool_;
  }
  // Dial without the lock: while Redis is down each caller waits for its
  // own attempt only, as it would for a fresh connection.
  auto created = platform::redis::Pool::Create(options_);
  if (!created.ok()) return created.status();
  platform::MutexLock lock(mu_);
  if (!pool_) pool_ = std::move(created).value();
  return *pool_;
}

}  // namespace osvik::cache
