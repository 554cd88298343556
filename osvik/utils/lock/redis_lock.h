// A named lock shared by every process on the same Redis: taken with
// SET key token NX PX <expiry> (a random token per lock object), released by
// deleting the key only while it still holds that token. A holder that
// works longer than the expiry renews it with Extend while it still holds it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "osvik/utils/cache/redis.h"
#include "platform/base/result.h"

namespace osvik::lock {

// Timings of every lock a factory makes. The defaults are the services'.
struct LockOptions {
  std::chrono::milliseconds expiry{8000};      // key's time to live
  int tries = 32;                              // attempts of one Lock()
  std::chrono::milliseconds retry_delay{500};  // pause between attempts
  double drift_factor = 0.01;                  // validity = expiry - elapsed - drift*expiry - 2 ms
};

class RedisLock;

// Made once at start-up over the process's Redis pool; thread-safe.
class LockFactory {
 public:
  LockFactory(std::shared_ptr<cache::RedisPool> pool, LockOptions options = {})
      : pool_(std::move(pool)), options_(options) {}
  const std::shared_ptr<cache::RedisPool>& pool() const { return pool_; }
  const LockOptions& options() const { return options_; }

 private:
  std::shared_ptr<cache::RedisPool> pool_;
  LockOptions options_;
};

// One use of a lock: make a new object for every Lock/Unlock pair. Used by
// one thread at a time.
class RedisLock {
 public:
  // Lock()'s failure after its last attempt.
  static constexpr const char* kAcquireFailed = "lock: failed to acquire ";
  // The start of the failure of Unlock and Extend when the key no longer
  // holds this object's token.
  static constexpr const char* kLost = "lock lost: ";

  // Waits up to tries attempts, retry_delay apart. An attempt counts only
  // when the key was set and the lock is still valid (the attempt took less
  // than the expiry less the drift); otherwise it is undone. Failure:
  // kConflict "lock: failed to acquire <key>" (the last Redis error, if
  // any, is named too). REQUIRES: not held by this object.
  [[nodiscard]] platform::Status Lock();
  // Deletes the key if it still holds this object's token. kConflict "lock
  // lost: <key>" when it did not (expired, or another holder has it now,
  // whose lock stays); a Redis error as is.
  [[nodiscard]] platform::Status Unlock();
  // Gives the key a full expiry from now if it still holds this object's
  // token, or sets it again with the token when it expired and nobody holds
  // it (atomic, by Lua script). kConflict "lock lost: <key>" while another
  // holder has it (nothing is changed then); a Redis error as is.
  // REQUIRES: Lock() succeeded.
  [[nodiscard]] platform::Status Extend();

  // The "lock lost: <key>" failure of this lock.
  platform::Status LostError() const;

  const std::string& key() const { return key_; }
  const std::string& token() const { return token_; }
  std::chrono::milliseconds expiry() const { return options_.expiry; }

 private:
  friend std::unique_ptr<RedisLock> NewRedisLock(const LockFactory& factory, std::string key);
  RedisLock(std::shared_ptr<cache::RedisPool> pool, std::string key, LockOptions options);

  std::shared_ptr<cache::RedisPool> pool_;
  std::string key_;
  LockOptions options_;
  std::string token_;
};

// True for the failure of Unlock or Extend on a lock whose key no longer
// holds its holder's token.
bool IsLockLost(const platform::Status& s);

// A lock named key (e.g. "zerin:filejob:<id>:lock"); null when the factory
// has no pool.
std::unique_ptr<RedisLock> NewRedisLock(const LockFactory& factory, std::string key);

}  // namespace osvik::lock
