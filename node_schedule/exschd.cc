// The adapter between the zone's node and task events and the scheduler,
// and the zone's start-up hook.
#include <map>

#include "node_schedule/node_schedule.h"

namespace node_schedule {

// Feeds the scheduler from the zone's events. A node going online or offline clears its cached
// records, a keepalive refreshes its cache usage, and task reports refresh or close the task's
// records. Both watchers work on the one NodeSchedule that StartForZone creates, and they convert
// sizes and rates to the units of 1024 that it stores.
void ExschdNodeWatcher::OnNodeOnline(const zone::service::NodeRecord& node) {
  OSVIK_DEBUGF("[Exschd] node online %s, clear node cache\n", node.id());
  schedule_->ClearNodeCache(node.id());
}

void ExschdNodeWatcher::OnNodeOffline(const zone::service::NodeRecord& node) {
  OSVIK_DEBUGF("[Exschd] node offline %s, clear node cache\n", node.id());
  schedule_->ClearNodeCache(node.id());
}

void ExschdNodeWatcher::OnNodeKeepalive(const zone::service::NodeRecord& node) {
  if (!node.info) return;
  for (const auto& s : node.info->storages) {
    // Only the first s3 storage counts; a node without one gets no cache refresh.
    if (s.type != "s3") continue;
    OSVIK_DEBUGF("refresh node info, %s %d %d\n", node.id(), s.cache_used_size, s.cache_total_size);
    schedule_->NodeInfoRefresh(node.id(), static_cast<int64_t>(s.cache_used_size >> 10),
                               static_cast<int64_t>(s.cache_total_size >> 10));
    return;
  }
}

// Nothing is recorded at the start: a task's records appear with its first running report.
void ExschdTaskWatcher::OnTaskStart(const std::string&, const std::string&) {}

void ExschdTaskWatcher::OnTasksRunning(const std::string& node_id,
                                       const std::vector<transfer::msg::TaskState>& states) {
  // One refresh per task: the rates of its segments in this report add up.
  struct Task {
    const transfer::msg::TaskState* first;
    // TaskInfoRefresh overwrites the task's record, so a call per segment would leave only the
    // last rate. Segments at 2048000 and 1024000 add up to 3072000, passed on as 3000.
    uint64_t bitrate = 0;
  };
  // Keeps the order of first appearance, which the map would lose by sorting the ids.
  std::vector<std::string> order;
  std::map<std::string, Task> tasks;
  for (const auto& s : states) {
    auto [it, fresh] = tasks.try_emplace(s.task_id, Task{&s, 0});
    if (fresh) order.push_back(s.task_id);
    it->second.bitrate += s.bitrate;
  }
  for (const auto& id : order) {
    const Task& t = tasks[id];
    schedule_->TaskInfoRefresh(node_id, t.first->storage_name, id, t.first->operation,
                               static_cast<int64_t>(t.bitrate >> 10));
  }
}

void ExschdTaskWatcher::OnTaskEnd(const std::string& node_id, const transfer::msg::TaskState& state) {
  schedule_->TaskInfoClose(node_id, state.storage_name, state.task_id);
}

// On failure nothing has been registered with the zone's services.
bool StartForZone(const std::string& profile_path, zone::service::Services& services, Options options) {
  auto schedule = NodeSchedule::InitA(profile_path, std::move(options));
  if (!schedule.ok()) return false;
  services.node_hub->AddWatcher(std::make_shared<ExschdNodeWatcher>(*schedule));
  services.task_hub->AddWatcher(std::make_shared<ExschdTaskWatcher>(*schedule));
  services.SetExScheduler(*schedule);
  return true;
}

}  // namespace node_schedule
