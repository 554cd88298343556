// The task-to-node map in Redis.
#include "zone/service/task_node_map.h"

namespace zone::service {

TaskNodeMap::TaskNodeMap(std::shared_ptr<osvik::cache::RedisPool> pool, int64_t lifetime_sec)
    : pool_(std::move(pool)), lifetime_sec_(lifetime_sec > 0 ? lifetime_sec : kDefaultLifetimeSec) {}

platform::Status TaskNodeMap::Add(const std::string& node_id, const std::vector<std::string>& task_ids) {
  if (task_ids.empty()) return platform::Status::Ok();
  auto pool = pool_->Pool();
  if (!pool.ok()) return pool.status();
  platform::redis::Pipeline p;
  for (const auto& id : task_ids) p.Add({"SETEX", Key(id), std::to_string(lifetime_sec_), node_id});
  auto replies = pool->Exec(p);
  if (!replies.ok()) return replies.status();
  for (const auto& r : *replies) {
    if (auto s = r.ErrorStatus(); !s.ok()) return s;
  }
  return platform::Status::Ok();
}

platform::Result<std::string> TaskNodeMap::GetNodeID(const std::string& task_id) {
  auto ids = GetNodeIDs({task_id});
  if (!ids.ok()) return ids.status();
  if (!(*ids)[0]) return platform::Status(platform::Code::kNotFound, "task " + task_id + " is not mapped");
  return *(*ids)[0];
}

platform::Result<std::vector<std::optional<std::string>>> TaskNodeMap::GetNodeIDs(
    const std::vector<std::string>& task_ids) {
  std::vector<std::optional<std::string>> out;
  if (task_ids.empty()) return out;
  auto pool = pool_->Pool();
  if (!pool.ok()) return pool.status();
  platform::redis::Args args{"MGET"};
  for (const auto& id : task_ids) args.push_back(Key(id));
  auto reply = pool->Command(args);
  if (!reply.ok()) return reply.status();
  if (!reply->is_array() || reply->elements().size() != task_ids.size()) {
    return platform::Status(platform::Code::kInvalid, "redis MGET: unexpected reply " + reply->DebugString());
  }
  for (const auto& e : reply->elements()) out.push_back(e.AsString());
  return out;
}

}  // namespace zone::service
