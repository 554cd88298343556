// Forwarding of task states to the transfer deployments.
#include "zone/service/task_state_forwarder.h"

#include <map>
#include <thread>

#include "osvik/utils/http/client.h"
#include "osvik/utils/log/log.h"
#include "transfer/msg/json_codec.h"
#include "zone/models/config.h"

namespace zone::service {

using transfer::msg::TaskState;

TaskStateForwarder::TaskStateForwarder(platform::db::Executor& db, std::shared_ptr<const ZoneTokens> tokens,
                                       std::shared_ptr<TaskNodeMap> tasks, Spawner spawn, ForwarderOptions options)
    : db_(db), tokens_(std::move(tokens)), tasks_(std::move(tasks)), spawn_(std::move(spawn)), options_(options) {}

int TaskStateForwarder::AttemptBudget(const std::vector<TaskState>& states) {
  // A task's or a segment's end is reported once: the transfer service
  // learns of a finished segment from nothing else. Running states come
  // again with the node's next batch.
  for (const auto& s : states) {
    // One such state lifts the budget of the whole group: states 1, 1, 2 get 10 attempts, states
    // 1, 1 get 2. Merged groups are judged after merging, so running states can gain attempts from
    // an end state posted with them.
    if (s.state != 1) return kEndStateAttempts;
  }
  return kOtherAttempts;
}

platform::Result<std::vector<TaskState>> TaskStateForwarder::accepted(const std::string& node_id,
                                                                      const std::vector<TaskState>& states) {
  std::vector<TaskState> out;
  if (states.empty()) return out;
  std::vector<std::string> ids;
  ids.reserve(states.size());
  // One id per state, repeats included, so that answer i belongs to state i.
  for (const auto& s : states) ids.push_back(s.task_id);
  auto owners = tasks_->GetNodeIDs(ids);
  if (!owners.ok()) {
    OSVIK_ERRORF("task states of node %s refused: task map: %s\n", node_id, owners.status().message());
    // An unreadable map refuses the batch instead of dropping it: a dropped end state would be
    // lost, a refused batch is sent again by the node.
    return owners.status();
  }
  for (size_t i = 0; i < states.size(); ++i) {
    const auto& owner = (*owners)[i];
    if (owner && *owner == node_id) {
      out.push_back(states[i]);
    } else {
      OSVIK_WARNINGF("task state of task '%s' from node %s dropped: task %s\n", states[i].task_id, node_id,
                     owner ? "runs on node " + *owner : std::string("is not mapped to a node"));
    }
  }
  return out;
}

// Everything that can refuse the batch comes before anything is handed on, so a batch the node
// repeats was neither queued nor seen by the sink the first time.
platform::Status TaskStateForwarder::UpdateTasksState(const std::string& node_id,
                                                      const std::vector<TaskState>& states) {
  auto filtered = accepted(node_id, states);
  if (!filtered.ok()) return filtered.status();
  std::vector<TaskState>& ok = *filtered;
  std::vector<std::string> order;
  std::map<std::string, std::vector<TaskState>> groups;
  for (const auto& s : ok) {
    OSVIK_DEBUGF("task state manage center codename:'%s'\n", s.manage_center_codename);
    auto [it, fresh] = groups.try_emplace(s.manage_center_codename);
    if (fresh) order.push_back(s.manage_center_codename);
    // Copied, not moved: the sink still needs the accepted states after enqueue has emptied the
    // groups.
    it->second.push_back(s);
  }
  std::vector<std::string> start;
  if (auto st = enqueue(order, &groups, &start); !st.ok()) {
    OSVIK_ERRORF("task states of node %s refused: %s\n", node_id, st.message());
    return st;
  }
  // Started after enqueue has released the lock. Each code listed here was marked as sending under
  // that lock, so a batch arriving meanwhile adds to the queue without starting a second sender.
  for (const auto& code : start) {
    spawn_([self = shared_from_this(), code] { self->work(code); });
  }
  // Called also when every state was dropped, then with an empty batch.
  if (sink_) sink_->UpdateTasksState(node_id, ok);
  return {};
}

platform::Status TaskStateForwarder::enqueue(const std::vector<std::string>& order,
                                             std::map<std::string, Group>* groups, std::vector<std::string>* start) {
  // One lock spans both passes: the first only checks, the second only changes. Releasing it
  // between them would let another batch take the room just checked, and this one could end up
  // half queued.
  platform::MutexLock lock(mu_);
  size_t fresh = 0;
  for (const auto& code : order) {
    auto it = destinations_.find(code);
    if (it == destinations_.end()) {
      // Only deployments without an entry count towards the limit. With 63 entries and a limit of
      // 64, a batch with one new deployment fits and a batch with two is refused; a batch for
      // known deployments alone passes whatever the count.
      ++fresh;
    } else if (it->second.queue.size() >= options_.queue_capacity) {
      return {platform::Code::kBusy, "the queue of deployment '" + code + "' is full"};
    }
  }
  if (fresh > 0 && destinations_.size() + fresh > options_.max_destinations) {
    return {platform::Code::kBusy, "too many deployments with task states waiting"};
  }
  for (const auto& code : order) {
    Destination& d = destinations_[code];
    d.queue.push_back(std::move((*groups)[code]));
    if (!d.sending) {
      // Set here and not in work(), as the worker may start much later. It is never cleared: the
      // worker erases the whole entry when it ends.
      d.sending = true;
      start->push_back(code);
    }
  }
  return {};
}

void TaskStateForwarder::work(const std::string& codename) {
  for (;;) {
    Group group;
    {
      platform::MutexLock lock(mu_);
      // The entry exists: enqueue made it before this worker was started, and nothing but the
      // worker erases it.
      auto it = destinations_.find(codename);
      std::deque<Group>& queue = it->second.queue;
      if (queue.empty()) {
        // The empty check and the erase share one lock. A concurrent enqueue therefore either adds
        // to the queue before the check, and its group is sent, or finds no entry and starts a new
        // worker; no group is left without a sender.
        destinations_.erase(it);
        return;
      }
      group = std::move(queue.front());
      queue.pop_front();
      // Behind a backlog, consecutive groups share a post: they keep their
      // order, and the deployment takes fewer, larger posts.
      if (queue.size() + 1 >= options_.merge_backlog) {
        // Whole groups only. With a limit of 500, a group of 200 followed by 150, 150 and 100
        // takes the first two, reaches 500 and leaves the last for the next post. A group above
        // the limit on its own is still posted as it is.
        while (!queue.empty() && group.size() + queue.front().size() <= options_.max_post_states) {
          group.insert(group.end(), std::make_move_iterator(queue.front().begin()),
                       std::make_move_iterator(queue.front().end()));
          queue.pop_front();
        }
      }
    }
    OSVIK_DEBUGF("forwarding %d task states to '%s'\n", group.size(), codename);
    // Outside the lock, since it can block for a long time in posts and pauses; new batches can
    // still be queued meanwhile.
    forward(codename, group);
  }
}

bool TaskStateForwarder::isRefusal(const transfer::Fault& f) {
  // The deployment stored nothing of the group and asks for it later.
  return f.error() != nullptr && f.error()->http_code == 503;
}

void TaskStateForwarder::forward(const std::string& codename, const Group& states) {
  const int budget = AttemptBudget(states);
  int refusals = 0;
  // No step in the loop head: attempt grows only after a real failure. With a budget of 2, the
  // answers refused, failed, refused, failed make four posts and then the group is given up.
  // Refusals alone never end the loop.
  for (int attempt = 1; attempt <= budget;) {
    auto r = ReportTaskStates(codename, states);
    if (r.ok()) return;
    if (isRefusal(r.fault())) {
      // Not an attempt spent: the group waits at the head of the queue, and
      // the groups behind it wait too, so their order holds.
      if (++refusals == 1 || refusals % 60 == 0) {
        // Logged at the first refusal and then at the 60th, 120th and so on, about once a minute
        // or less often with the default pause of 1 s.
        OSVIK_WARNINGF("report %d task states to '%s' refused (%d times), sent again: %s\n", states.size(), codename,
                       refusals, r.fault().ToString());
      }
      // Blocks the deployment's own worker, so only its groups wait.
      std::this_thread::sleep_for(options_.retry_pause);
      continue;
    }
    OSVIK_ERRORF("report %d task states to '%s' failed (attempt %d of %d): %s\n", states.size(), codename, attempt,
                 budget, r.fault().ToString());
    std::this_thread::sleep_for(options_.retry_pause);
    ++attempt;
  }
}

transfer::Outcome<> TaskStateForwarder::ReportTaskStates(const std::string& codename,
                                                         const std::vector<TaskState>& states) {
  // Read anew for each attempt, so a changed URL is used from the next attempt on.
  auto mc = models::GetManageCenter(db_, codename);
  if (!mc.ok()) return mc.status();
  std::string base = mc->url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Also the case for a URL of nothing but slashes, as all trailing ones are removed before the
  // path is appended.
  if (base.empty()) return platform::Status(platform::Code::kInvalid, "Empty url");

  std::string token;
  if (auto t = tokens_->GetJWT(codename); t.ok()) {
    token = std::move(*t);
  } else {
    OSVIK_ERRORF("zone token for '%s': %s\n", codename, t.status().message());
  }
  osvik::http::Headers headers{{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
  auto rsp = osvik::http::CallAPI("POST", base + "/zerin/api/v1/tasks/state", transfer::msg::Encode(states), &headers,
                                  options_.timeout);
  if (!rsp.ok()) return rsp.status();
  // Only 200 counts as delivered; any other status, other 2xx codes included, is decoded as an
  // error.
  if (rsp->status == 200) return {};
  auto err = transfer::msg::DecodeError(rsp->status, rsp->body);
  if (!err.ok()) {
    OSVIK_ERRORF("task states to '%s': answer %d: %s\n", codename, rsp->status, rsp->body);
    return err.status();
  }
  // Returned as decoded: forward() passes it to isRefusal, which reads its http_code to tell a
  // refusal from a spent attempt.
  return *err;
}

}  // namespace zone::service
