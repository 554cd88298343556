// What every engine of the transfer core is built over: the product
// database, the service's Redis pool with the lock timings, and the
// clients the engines call out with.
#pragma once

#include <memory>

#include "osvik/utils/cache/redis.h"
#include "osvik/utils/lock/redis_lock.h"
#include "platform/db/db.h"
#include "transfer/service/core/clock.h"
#include "transfer/service/rpc/manage.h"
#include "transfer/service/rpc/zone.h"

namespace transfer::core {

struct CoreDeps {
  // The product database; not owned, outlives every engine.
  platform::db::Db* db = nullptr;
  // The service's one Redis pool: caches, locks, report lists, sets.
  std::shared_ptr<osvik::cache::RedisPool> redis;
  // Timings of every task, file-job, package-job and schedule lock (8 s
  // expiry, 32 attempts 500 ms apart unless a test shortens them). An
  // expiry below 1 s voids the stale-write checks of guarded_save.h.
  osvik::lock::LockOptions lock_options;
  // The management service, asked for a zone's record before a stop
  // request; null makes TasksStop fail. Not owned.
  const rpc::Manage* manage = nullptr;
  // How zone clients sign and time out.
  rpc::ZoneClientOptions zone_options;
  // What the engines, schedules and writers read the time from; the real
  // clock unless a test gives its own.
  Clock clock;

  osvik::lock::LockFactory Locks() const { return osvik::lock::LockFactory(redis, lock_options); }
};

}  // namespace transfer::core
