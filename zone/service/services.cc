// Wiring of the zone's services.
#include "zone/service/services.h"

namespace zone::service {

// Builds the services in dependency order, each one taking those already placed in the returned
// struct, so moving a line up can hand a constructor a null pointer. Connections, settings and
// identity are moved in first, and everything later reads them from the struct because the
// parameters are then empty. Node events reach the storage registry through the node hub; task
// states go from the forwarder to the task hub and on to the task-to-node map.
std::unique_ptr<Services> BuildServices(std::shared_ptr<const ZoneSettings> settings, models::ZoneIdentity zone,
                                        std::unique_ptr<platform::db::Db> db,
                                        std::shared_ptr<osvik::cache::RedisPool> redis, ServicesOptions options) {
  auto s = std::make_unique<Services>();
  s->settings = std::move(settings);
  s->zone = std::move(zone);
  s->db = std::move(db);
  s->redis = std::move(redis);
  s->clock = options.clock;
  s->spawn = options.spawn;

  s->node_store = std::make_shared<NodeStore>(s->redis);
  s->node_hub = std::make_shared<NodeManage>();
  s->tokens = std::make_shared<ZoneTokens>(
      TokenKeys{s->zone.id, s->zone.key, s->settings->zone_key_salt, s->settings->node_token_key_prefix}, s->redis,
      s->clock);
  s->registry =
      std::make_shared<NodeRegistry>(*s->db, s->node_store, s->node_hub, s->tokens, s->settings, s->clock, s->spawn);
  s->node_client = std::make_shared<NodeClient>(s->tokens, options.node_client);
  s->task_nodes = std::make_shared<TaskNodeMap>(s->redis, *s->db, s->clock, options.task_lifetime_sec,
                                                options.task_ended_lifetime_sec);
  s->forwarder = std::make_shared<TaskStateForwarder>(*s->db, s->tokens, s->task_nodes, s->spawn, options.forwarder);
  s->admin = std::make_shared<NodeAdmin>(*s->db, s->registry);

  s->storages = std::make_shared<StorageManage>(s->redis);
  // Watchers are called in the order added, so one that start-up adds later runs after the storage
  // registry.
  s->node_hub->AddWatcher(s->storages);
  s->task_hub = std::make_shared<TaskManage>();
  s->task_hub->AddWatcher(s->task_nodes);
  // The map is already watching when the hub becomes the sink, so no forwarded state can pass it
  // by.
  s->forwarder->SetSink(s->task_hub);
  // Only the switch is handed over here; the external scheduler itself stays null until
  // SetExScheduler, which must come before the first choice when the switch is on.
  s->scheduler = std::make_shared<Scheduler>(*s->registry, *s->storages, *s->db, s->settings->use_ex_scheduler);
  s->file_owners = std::make_shared<FileOwners>(s->redis);
  s->file_deletion = std::make_shared<FileDeletion>(s->scheduler->Download(), *s->node_client, *s->file_owners,
                                                    s->redis, s->clock, s->spawn, options.file_deletion);
  s->task_service = std::make_shared<TaskService>(*s->scheduler, *s->registry, *s->node_client, *s->task_nodes,
                                                  *s->file_owners, *s->file_deletion, s->spawn);
  return s;
}

}  // namespace zone::service
