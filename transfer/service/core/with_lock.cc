// WithLock: take, run, release, log a lost lock.
#include "transfer/service/core/with_lock.h"

#include "osvik/utils/log/log.h"

namespace transfer::core {

platform::Status WithLock(const osvik::lock::LockFactory& locks, const std::string& key,
                          const std::function<platform::Status()>& fn) {
  auto lock = osvik::lock::NewRedisLock(locks, key);
  if (!lock) return {platform::Code::kInternal, "no Redis pool for lock " + key};
  if (auto s = lock->Lock(); !s.ok()) {
    OSVIK_ERRORF("%s\n", s.message());
    return s;
  }
  platform::Status result = fn();
  if (auto s = lock->Unlock(); !s.ok()) OSVIK_ERRORF("release %s: %s\n", key, s.message());
  return result;
}

}  // namespace transfer::core
