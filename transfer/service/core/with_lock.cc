// WithLock: take, run, release, log a lost lock.
#include "transfer/service/core/with_lock.h"

#include "osvik/utils/log/log.h"
#include "transfer/service/core/key_mutexes.h"

namespace transfer::core {

platform::Status WithLock(const osvik::lock::LockFactory& locks, const std::string& key,
                          const std::function<platform::Status()>& fn) {
  return WithHeldLock(locks, key, [&](osvik::lock::RedisLock&) { return fn(); });
}

platform::Status WithHeldLock(const osvik::lock::LockFactory& locks, const std::string& key,
                              const std::function<platform::Status(osvik::lock::RedisLock&)>& fn) {
  auto lock = osvik::lock::NewRedisLock(locks, key);
  if (!lock) return {platform::Code::kInternal, "no Redis pool for lock " + key};
  // Threads of this process queue here, as long as the Redis lock would let
  // them try, and only the first asks Redis.
  const auto& o = locks.options();
  KeyMutexes::Held local = KeyMutexes::Process().Acquire(key, o.retry_delay * o.tries);
  if (!local) {
    platform::Status s(platform::Code::kConflict,
                       std::string(osvik::lock::RedisLock::kAcquireFailed) + key + " (held in this process)");
    OSVIK_ERRORF("%s\n", s.message());
    return s;
  }
  if (auto s = lock->Lock(); !s.ok()) {
    OSVIK_ERRORF("%s\n", s.message());
    return s;
  }
  platform::Status result = fn(*lock);
  if (auto s = lock->Unlock(); !s.ok() && !(osvik::lock::IsLockLost(s) && osvik::lock::IsLockLost(result))) {
    OSVIK_ERRORF("release %s: %s\n", key, s.message());
  }
  return result;
}

}  // namespace transfer::core
