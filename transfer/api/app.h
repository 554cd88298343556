// The transfer program's process-wide state: its configuration, the code
// name, the Redis pool and lock factory, the database, the management
// client and the transfer core. Built once at start-up, before any request
// or background task runs, and only read afterwards.
#pragma once

#include <memory>

#include "osvik/utils/cache/redis.h"
#include "osvik/utils/lock/redis_lock.h"
#include "platform/db/db.h"
#include "transfer/api/config.h"
#include "transfer/api/core_port.h"
#include "transfer/api/zone_secrets.h"
#include "transfer/service/rpc/manage.h"
#include "transfer/service/rpc/zone.h"

namespace transfer::api {

struct App {
  // config.core.manage_center_codename is set (never empty) once built.
  ServiceConfig config;
  std::shared_ptr<osvik::cache::RedisPool> redis;
  std::unique_ptr<osvik::lock::LockFactory> locks;
  std::unique_ptr<platform::db::Db> db;
  std::unique_ptr<rpc::Manage> manage;
  std::unique_ptr<CorePort> core;
  // The zones' secrets for the zone-token check; null: fetched per check.
  std::unique_ptr<ZoneSecrets> zone_secrets;

  const Settings& settings() const { return config.core; }
  // The options of every zone client this service makes.
  rpc::ZoneClientOptions ZoneOptions() const {
    rpc::ZoneClientOptions o;
    o.manage_center_codename = config.core.manage_center_codename;
    o.key_prefix = config.core.zone_token_key_prefix;
    o.token_cache = redis;
    return o;
  }
};

}  // namespace transfer::api
