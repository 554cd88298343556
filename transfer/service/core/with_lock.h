// Running one step under a named Redis lock: the step never runs without
// the lock, and the lock is released on every way out.
#pragma once

#include <functional>
#include <string>

#include "osvik/utils/lock/redis_lock.h"
#include "platform/base/result.h"

namespace transfer::core {

// Takes the lock `key` with the factory's timings, runs fn and releases the
// lock. Threads of this process wanting the same key first queue for it
// locally, in arrival order, for as long as the Redis lock's attempts would
// last; only the one at the front asks Redis. When the lock cannot be taken within its attempts the failure
// (kConflict "lock: failed to acquire <key>") is returned and fn does not
// run. A lock found lost at release (the step outlived the expiry) is
// logged at ERROR; fn's result stands.
[[nodiscard]] platform::Status WithLock(const osvik::lock::LockFactory& locks, const std::string& key,
                                        const std::function<platform::Status()>& fn);
// WithLock, with fn given the held lock, so that a step that may outlast
// the expiry renews it (RedisLock::Extend) and fences its writes with the
// lock's token. A lock that fn found lost (its failure IsLockLost) is not
// logged again at release.
[[nodiscard]] platform::Status WithHeldLock(const osvik::lock::LockFactory& locks, const std::string& key,
                                            const std::function<platform::Status(osvik::lock::RedisLock&)>& fn);

}  // namespace transfer::core
