// The task-to-node map in Redis.
#include "zone/service/task_node_map.h"

#include "osvik/utils/log/log.h"
#include "zone/models/task_node.h"

namespace zone::service {

namespace {

// KEYS: node key, owner key of each task; ARGV: node id, lifetime.
const platform::redis::Script& renewScript() {
  // Built once, on the first call. The loop steps by two, so KEYS must come as node key, owner
  // key, node key, owner key. Redis runs a script as one unit: no dispatch can move a task to
  // another node between the GET and the two EXPIREs. A missing node key fails the comparison and
  // is passed over, and the result is 0 either way, so callers cannot tell how many tasks were
  // renewed.
  static const platform::redis::Script script(R"(
for i = 1, #KEYS, 2 do
  if redis.call('GET', KEYS[i]) == ARGV[1] then
    redis.call('EXPIRE', KEYS[i], ARGV[2])
    redis.call('EXPIRE', KEYS[i + 1], ARGV[2])
  end
end
return 0
)");
  return script;
}

}  // namespace

// Zero and negative lifetimes both select the defaults, 600 s and 60 s, so a SETEX is never given
// a lifetime Redis would reject.
TaskNodeMap::TaskNodeMap(std::shared_ptr<osvik::cache::RedisPool> pool, platform::db::Executor& db, Clock clock,
                         int64_t lifetime_sec, int64_t ended_lifetime_sec)
    : pool_(std::move(pool)),
      db_(db),
      clock_(std::move(clock)),
      lifetime_sec_(lifetime_sec > 0 ? lifetime_sec : kDefaultLifetimeSec),
      ended_lifetime_sec_(ended_lifetime_sec > 0 ? ended_lifetime_sec : kDefaultEndedLifetimeSec) {}

// The row is written before the keys, so a mapping seen in Redis after a dispatch already has its
// durable copy. When Redis fails after that, the row stays behind although the call reports an
// error.
platform::Status TaskNodeMap::Dispatched(const std::string& node_id, const std::string& task_id,
                                         const std::string& owner) {
  sweep();
  models::TaskNode row{task_id, node_id, owner, 0};
  if (auto s = models::SaveTaskNode(db_, row); !s.ok()) return s;
  auto pool = pool_->Pool();
  if (!pool.ok()) return pool.status();
  const std::string ttl = std::to_string(lifetime_sec_);
  platform::redis::Pipeline p;
  p.Add({"SETEX", Key(task_id), ttl, node_id}).Add({"SETEX", OwnerKey(task_id), ttl, owner});
  auto replies = pool->Exec(p);
  if (!replies.ok()) return replies.status();
  // Exec succeeding covers the round trip only; each SETEX has its own reply, and one of them can
  // be an error.
  for (const auto& r : *replies) {
    if (auto s = r.ErrorStatus(); !s.ok()) return s;
  }
  return platform::Status::Ok();
}

platform::Status TaskNodeMap::Renew(const std::string& node_id, const std::vector<std::string>& task_ids,
                                    int64_t lifetime_sec) {
  // An idle report costs no round trip.
  if (task_ids.empty()) return platform::Status::Ok();
  auto pool = pool_->Pool();
  if (!pool.ok()) return pool.status();
  std::vector<std::string> keys;
  keys.reserve(2 * task_ids.size());
  for (const auto& id : task_ids) {
    // Pairs in the order the script steps through.
    keys.push_back(Key(id));
    keys.push_back(OwnerKey(id));
  }
  auto r = pool->Eval(renewScript(), keys, {node_id, std::to_string(lifetime_sec)});
  return r.ok() ? platform::Status::Ok() : r.status();
}

platform::Result<std::vector<platform::redis::Reply>> TaskNodeMap::mget(const std::vector<std::string>& keys) {
  auto pool = pool_->Pool();
  if (!pool.ok()) return pool.status();
  platform::redis::Args args{"MGET"};
  args.insert(args.end(), keys.begin(), keys.end());
  auto reply = pool->Command(args);
  if (!reply.ok()) return reply.status();
  // Callers find a task's values by position, so a reply of another length would pair tasks with
  // wrong nodes; it fails the read instead.
  if (!reply->is_array() || reply->elements().size() != keys.size()) {
    return platform::Status(platform::Code::kInvalid, "redis MGET: unexpected reply " + reply->DebugString());
  }
  return reply->elements();
}

platform::Result<std::vector<std::optional<std::string>>> TaskNodeMap::GetNodeIDs(
    const std::vector<std::string>& task_ids) {
  // Going through GetRoutes gives this read the same fallback to the database; the owners it also
  // fetches are dropped.
  auto routes = GetRoutes(task_ids);
  if (!routes.ok()) return routes.status();
  std::vector<std::optional<std::string>> out;
  out.reserve(routes->size());
  for (auto& r : *routes) {
    if (r) {
      out.push_back(std::move(r->node_id));
    } else {
      out.emplace_back();
    }
  }
  return out;
}

platform::Result<std::vector<std::optional<TaskRoute>>> TaskNodeMap::GetRoutes(
    const std::vector<std::string>& task_ids) {
  std::vector<std::optional<TaskRoute>> out;
  if (task_ids.empty()) return out;
  std::vector<std::string> keys;
  for (const auto& id : task_ids) {
    // Task i has its node at 2i and its owner at 2i + 1: for three tasks MGET gets six keys, and
    // the last task reads replies 4 and 5.
    keys.push_back(Key(id));
    keys.push_back(OwnerKey(id));
  }
  auto replies = mget(keys);
  if (!replies.ok()) return replies.status();
  for (size_t i = 0; i < task_ids.size(); ++i) {
    // The node key decides. Without it the task counts as missing even if its owner key is still
    // there; without the owner key the route stands with owner "".
    auto node = (*replies)[2 * i].AsString();
    if (!node) {
      out.emplace_back();
      continue;
    }
    out.push_back(TaskRoute{std::move(*node), (*replies)[2 * i + 1].AsString().value_or("")});
  }
  // A failed database read fails the whole call, also for tasks Redis did answer, so nullopt means
  // that neither store has the task.
  if (auto s = restore(task_ids, &out); !s.ok()) return s;
  return out;
}

platform::Status TaskNodeMap::restore(const std::vector<std::string>& task_ids,
                                      std::vector<std::optional<TaskRoute>>* routes) {
  std::vector<std::string> missing;
  for (size_t i = 0; i < task_ids.size(); ++i) {
    if (!(*routes)[i]) missing.push_back(task_ids[i]);
  }
  if (missing.empty()) return platform::Status::Ok();
  auto rows = models::GetTaskNodes(db_, missing);
  if (!rows.ok()) return rows.status();
  // Nothing is cached for tasks unknown to both stores, so each later read of them asks the
  // database again.
  if (rows->empty()) return platform::Status::Ok();
  platform::redis::Pipeline p;
  const std::string ttl = std::to_string(lifetime_sec_);
  for (const auto& row : *rows) {
    for (size_t i = 0; i < task_ids.size(); ++i) {
      // No break here: the same id can be asked for several times, as when a batch holds several
      // segments of one task. For ids a, b, a the row of a fills positions 0 and 2.
      if (task_ids[i] == row.task_id) (*routes)[i] = TaskRoute{row.node_id, row.owner};
    }
    // Restored keys start with the full running lifetime, whatever was left of it before the loss.
    p.Add({"SETEX", Key(row.task_id), ttl, row.node_id}).Add({"SETEX", OwnerKey(row.task_id), ttl, row.owner});
  }
  OSVIK_WARNINGF("task map: %d tasks missing in Redis restored from the database\n", rows->size());
  // The answer stands on the rows; a failed write-back is tried again on
  // the next read.
  auto pool = pool_->Pool();
  if (!pool.ok()) return platform::Status::Ok();
  if (auto replies = pool->Exec(p); !replies.ok()) {
    OSVIK_ERRORF("task map: write back of restored tasks: %s\n", replies.status().message());
  }
  return platform::Status::Ok();
}

void TaskNodeMap::sweep() {
  const int64_t now = clock_();
  int64_t due = next_sweep_.load();
  // next_sweep_ starts at 0, so the first dispatch sweeps. Of several threads that find the sweep
  // due, the exchange lets one through and the others return. At now = 10000 the next sweep is due
  // at 13600. The slot is taken before the delete runs, so a failed sweep waits for the next hour
  // too.
  if (now < due || !next_sweep_.compare_exchange_strong(due, now + 3600)) return;
  auto gone = models::DeleteTaskNodesBefore(db_, now - kDurableLifetimeSec);
  if (!gone.ok()) {
    OSVIK_ERRORF("task map: sweep of old rows: %s\n", gone.status().message());
  } else if (*gone > 0) {
    OSVIK_INFOF("task map: %d rows of tasks dispatched over %d s ago and never ended removed\n", *gone,
                kDurableLifetimeSec);
  }
}

void TaskNodeMap::OnTaskStart(const std::string& node_id, const std::string& task_id) {
  if (auto s = Renew(node_id, {task_id}, lifetime_sec_); !s.ok()) {
    OSVIK_ERRORF("task map: renew task %s of node %s: %s\n", task_id, node_id, s.message());
  }
}

void TaskNodeMap::OnTasksRunning(const std::string& node_id, const std::vector<transfer::msg::TaskState>& states) {
  std::vector<std::string> ids;
  for (const auto& s : states) {
    // Collapses runs of the same task, such as its segments reported together: a, a, b, a becomes
    // a, b, a. A repeat that remains only sets the same lifetime twice.
    if (ids.empty() || ids.back() != s.task_id) ids.push_back(s.task_id);
  }
  if (auto s = Renew(node_id, ids, lifetime_sec_); !s.ok()) {
    OSVIK_ERRORF("task map: renew %d tasks of node %s: %s\n", ids.size(), node_id, s.message());
  }
}

void TaskNodeMap::OnTaskEnd(const std::string& node_id, const transfer::msg::TaskState& state) {
  // EXPIRE replaces the time left instead of adding to it, so with the defaults a task with up to
  // 600 s to go drops to 60 s.
  if (auto s = Renew(node_id, {state.task_id}, ended_lifetime_sec_); !s.ok()) {
    OSVIK_ERRORF("task map: end of task %s of node %s: %s\n", state.task_id, node_id, s.message());
  }
  // Runs even when the renewal failed; the keys then lapse at their earlier time.
  if (auto s = models::DeleteTaskNode(db_, state.task_id, node_id); !s.ok()) {
    OSVIK_ERRORF("task map: row of ended task %s of node %s: %s\n", state.task_id, node_id, s.message());
  }
}

}  // namespace zone::service
