// The zone's process-wide services, built once at start-up over the open
// database and Redis pool and only read afterwards. Controllers get them
// by reference; a later module adds its own members here and its own
// controller to the route table.
#pragma once

#include <memory>

#include "osvik/utils/cache/redis.h"
#include "platform/db/db.h"
#include "zone/models/config.h"
#include "zone/service/file_deletion.h"
#include "zone/service/file_owners.h"
#include "zone/service/node_admin.h"
#include "zone/service/node_client.h"
#include "zone/service/node_registry.h"
#include "zone/service/node_store.h"
#include "zone/service/node_watcher.h"
#include "zone/service/runtime.h"
#include "zone/service/scheduler.h"
#include "zone/service/settings.h"
#include "zone/service/storage_manage.h"
#include "zone/service/task_manage.h"
#include "zone/service/task_node_map.h"
#include "zone/service/task_service.h"
#include "zone/service/task_state_forwarder.h"
#include "zone/service/tokens.h"

namespace zone::service {

struct Services {
  std::shared_ptr<const ZoneSettings> settings;
  models::ZoneIdentity zone;  // its key is never logged
  std::unique_ptr<platform::db::Db> db;
  std::shared_ptr<osvik::cache::RedisPool> redis;
  Clock clock;
  Spawner spawn;

  std::shared_ptr<NodeStore> node_store;  // "zerin:nodes"
  std::shared_ptr<NodeManage> node_hub;   // NodeMng
  std::shared_ptr<const ZoneTokens> tokens;
  std::shared_ptr<NodeRegistry> registry;
  std::shared_ptr<NodeClient> node_client;
  std::shared_ptr<TaskNodeMap> task_nodes;  // TaskNodes
  std::shared_ptr<TaskStateForwarder> forwarder;
  std::shared_ptr<NodeAdmin> admin;
  std::shared_ptr<StorageManage> storages;  // StorageMng, the node hub's first watcher
  std::shared_ptr<TaskManage> task_hub;     // TaskMng, the forwarder's sink; TaskNodes its first watcher
  std::shared_ptr<Scheduler> scheduler;     // NodeScheduler
  std::shared_ptr<FileOwners> file_owners;
  std::shared_ptr<FileDeletion> file_deletion;
  std::shared_ptr<TaskService> task_service;
  // The external node scheduler when [global] use_exschd is on, set by
  // start-up (it also adds its watchers to both hubs); null otherwise.
  std::shared_ptr<ExScheduler> ex_scheduler;

  // Plugs an external scheduler into node choice. REQUIRES: start-up.
  void SetExScheduler(std::shared_ptr<ExScheduler> ex) {
    ex_scheduler = ex;
    scheduler->SetExScheduler(std::move(ex));
  }
};

// What BuildServices needs besides the connections; tests change the
// clock, the spawner and the time-outs.
struct ServicesOptions {
  Clock clock = SystemClock();
  Spawner spawn = ThreadSpawner();
  ForwarderOptions forwarder;
  NodeClientOptions node_client;
  int64_t task_lifetime_sec = 0;  // TaskNodeMap defaults when 0
  int64_t task_ended_lifetime_sec = 0;
  FileDeletionOptions file_deletion;
};

// Wires every service over `db` and `redis` (both taken over). Builds
// nothing that talks to a server and starts no thread (the deletion retry
// loop is started by the program).
std::unique_ptr<Services> BuildServices(std::shared_ptr<const ZoneSettings> settings, models::ZoneIdentity zone,
                                        std::unique_ptr<platform::db::Db> db,
                                        std::shared_ptr<osvik::cache::RedisPool> redis, ServicesOptions options = {});

}  // namespace zone::service
