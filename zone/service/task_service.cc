// Uploads, downloads, protocol tests, stops and deletions at the nodes.
#include "zone/service/task_service.h"

#include <map>

#include "osvik/utils/log/log.h"

namespace zone::service {

using transfer::Fault;
using transfer::Outcome;
using transfer::msg::TaskRsp;

namespace {

// A node call's failure as the route answers it.
Fault nodeFault(const char* what, const NodeRecord& node, const Fault& f) {
  // The log line keeps the full cause, since the caller may get only the general error. An Error
  // the node itself answered passes unchanged; a fault without one, such as a failed connection,
  // becomes ErrNodeAccessFailed.
  OSVIK_ERRORF("%s at node %s failed: %s\n", what, node.id(), f.ToString());
  if (f.error() != nullptr) return f;
  return transfer::ErrNodeAccessFailed;
}

// The scheduler's reason goes to the log only; the client sees the same error for every cause.
Fault choiceFault(const char* what, const platform::Status& s) {
  OSVIK_ERRORF("%s: no node: %s\n", what, s.message());
  return transfer::ErrNodeNotFound;
}

std::string joined(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) out += (out.empty() ? "" : ",") + id;
  return out;
}

}  // namespace

std::string TaskHost(const models::Node& row) { return row.public_ip.empty() ? row.addr : row.public_ip; }

TaskService::TaskService(const Scheduler& scheduler, NodeRegistry& registry, const NodeClient& client,
                         TaskNodeMap& tasks, FileOwners& owners, FileDeletion& deletion, Spawner spawn)
    : scheduler_(scheduler),
      registry_(registry),
      client_(client),
      tasks_(tasks),
      owners_(owners),
      deletion_(deletion),
      spawn_(std::move(spawn)) {}

Outcome<> TaskService::mapTask(const Caller& caller, const NodeRecord& node, const std::string& task_id,
                               const std::string& body_codename) {
  // The code name of the token wins over the one in the request body, so a deployment with a token
  // cannot dispatch in another's name. The body counts only when the caller has no code name.
  const std::string owner = caller.codename.empty() ? body_codename : caller.codename;
  auto s = tasks_.Dispatched(node.id(), task_id, owner);
  if (s.ok()) return {};
  OSVIK_ERRORF("task %s at node %s cannot be mapped, stopping it: %s\n", task_id, node.id(), s.message());
  // The node has already accepted the task, but without a map entry its states would be dropped by
  // the forwarder and a stop request could not find it. The stop runs in the background, so the
  // caller gets its error without waiting. The node record and the id are copied because the
  // closure outlives this call; the client is held by pointer and must outlive it.
  spawn_([client = &client_, node, task_id] {
    if (auto r = client->StopTasks(node, {task_id}); !r.ok()) {
      OSVIK_ERRORF("stop unmapped task %s at node %s: %s\n", task_id, node.id(), r.fault().ToString());
    }
  });
  return transfer::AdHocError("task map: " + s.message());
}

Outcome<TaskRsp> TaskService::Upload(const Caller& caller, transfer::msg::UploadReq req) {
  auto node = scheduler_.Upload().DispatchUpload(req);
  if (!node.ok()) return choiceFault("upload", node.status());
  auto rsp = client_.Upload(*node, req);
  if (!rsp.ok()) return nodeFault("upload", *node, rsp.fault());
  // An id in the node's answer takes precedence; the requested one is used only when the answer
  // has none. The map must hold the id under which the node will report.
  const std::string task_id = rsp->task_id.empty() ? req.task_id : rsp->task_id;
  if (auto m = mapTask(caller, *node, task_id, req.manage_center_codename); !m.ok()) return m.fault();
  if (!rsp->storage_url.empty()) {
    // Same rule as in mapTask, so the task and its stored file get the same owner.
    const std::string owner = caller.codename.empty() ? req.manage_center_codename : caller.codename;
    auto claimed = owners_.Claim(rsp->storage_url, owner);
    // Not fatal: the upload is already running and mapped. But DeleteFiles skips a file without a
    // recorded owner when the caller has a code name.
    if (!claimed.ok()) {
      OSVIK_ERRORF("upload %s: owner of %s not recorded: %s\n", task_id, rsp->storage_url, claimed.status().message());
    }
  }
  if (rsp->host.empty()) rsp->host = TaskHost(node->row);
  return rsp;
}

Outcome<TaskRsp> TaskService::Download(const Caller& caller, const transfer::msg::DownloadReq& req) {
  auto node = scheduler_.Download().DispatchDownload(req);
  if (!node.ok()) return choiceFault("download", node.status());
  auto rsp = client_.Download(*node, req);
  if (!rsp.ok()) return nodeFault("download", *node, rsp.fault());
  const std::string task_id = rsp->task_id.empty() ? req.task_id : rsp->task_id;
  if (auto m = mapTask(caller, *node, task_id, req.manage_center_codename); !m.ok()) return m.fault();
  // A host named by the node is kept.
  if (rsp->host.empty()) rsp->host = TaskHost(node->row);
  return rsp;
}

// Tests are not written to the task map and the caller is not looked at, so StopTasks cannot route
// to a test through anything done here.
Outcome<transfer::msg::KestoTestTaskRsp> TaskService::KestoTest(const Caller&,
                                                                const transfer::msg::KestoTestTaskReq& req) {
  auto node = scheduler_.KestoTest().Dispatch(req);
  if (!node.ok()) return choiceFault("kesto test", node.status());
  auto rsp = client_.KestoTest(*node, req);
  if (!rsp.ok()) return nodeFault("kesto test", *node, rsp.fault());
  if (rsp->host.empty()) rsp->host = TaskHost(node->row);
  return rsp;
}

StopResult TaskService::StopTasks(const Caller& caller, const std::vector<std::string>& task_ids) {
  StopResult out;
  if (task_ids.empty()) return out;
  auto routes = tasks_.GetRoutes(task_ids);
  if (!routes.ok()) {
    OSVIK_ERRORF("stop tasks: task map: %s\n", routes.status().message());
    // With the map unreadable no owner can be checked, so every id is answered as unrouted and no
    // node is called.
    out.unrouted = task_ids;
    OSVIK_WARNINGF("stop tasks: not routed: %s\n", joined(out.unrouted));
    return out;
  }
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::string>> groups;
  // Kept by position, so the answer can follow request order although the work is done node by
  // node.
  std::vector<bool> routed(task_ids.size(), false);
  for (size_t i = 0; i < task_ids.size(); ++i) {
    const auto& route = (*routes)[i];
    if (!route) continue;
    // A route with an unknown owner "" never matches a named caller, so such a task is refused to
    // it. A caller without a code name skips the check.
    if (!caller.codename.empty() && route->owner != caller.codename) {
      OSVIK_WARNINGF("stop tasks: task %s is not a task of '%s'\n", task_ids[i], caller.codename);
      continue;
    }
    auto [it, fresh] = groups.try_emplace(route->node_id);
    // The map sorts by node id; order keeps the nodes as first met.
    if (fresh) order.push_back(route->node_id);
    it->second.push_back(task_ids[i]);
    routed[i] = true;
  }
  for (const auto& node_id : order) {
    auto node = registry_.GetNode(node_id);
    if (node.ok() && registry_.IsOnline(*node, true)) {
      // Copies of the ids and the record itself go into the closure, as groups and node are gone
      // when it runs. A stop that fails later is logged but cannot appear in the result: routed
      // means handed to an online node, not stopped.
      spawn_([client = &client_, node = std::move(*node), ids = groups[node_id]] {
        if (auto r = client->StopTasks(node, ids); !r.ok()) {
          OSVIK_DEBUGF("stop tasks at node %s: %s\n", node.id(), r.fault().ToString());
        }
      });
      continue;
    }
    OSVIK_WARNINGF("stop tasks: node %s of tasks %s is %s\n", node_id, joined(groups[node_id]),
                   node.ok() ? "not online" : node.status().message());
    for (size_t i = 0; i < task_ids.size(); ++i) {
      // Takes back the marks of this node's tasks. With a and c on an offline node and b on an
      // online one, the marks go from 1,1,1 to 0,1,0 and the answer is a, c. Testing routed[i]
      // first matters: only then is the route known to hold a value.
      if (routed[i] && (*routes)[i]->node_id == node_id) routed[i] = false;
    }
  }
  for (size_t i = 0; i < task_ids.size(); ++i) {
    if (!routed[i]) out.unrouted.push_back(task_ids[i]);
  }
  if (!out.unrouted.empty()) OSVIK_WARNINGF("stop tasks: not routed: %s\n", joined(out.unrouted));
  return out;
}

void TaskService::DeleteFiles(const Caller& caller, std::vector<transfer::msg::FileInfo> files) {
  if (files.empty()) return;
  if (!caller.codename.empty()) {
    std::vector<std::string> urls;
    for (const auto& f : files) urls.push_back(f.storage);
    auto owners = owners_.Owners(urls);
    if (!owners.ok()) {
      OSVIK_ERRORF("delete files of '%s': owners cannot be read, %d files not deleted: %s\n", caller.codename,
                   files.size(), owners.status().message());
      // Ownership that cannot be read deletes nothing, rather than everything.
      return;
    }
    std::vector<transfer::msg::FileInfo> own;
    for (size_t i = 0; i < files.size(); ++i) {
      const auto& owner = (*owners)[i];
      // Owners come in the order of urls, hence of files. A file without a recorded owner is
      // skipped like another deployment's.
      if (owner && *owner == caller.codename) {
        own.push_back(std::move(files[i]));
      } else {
        OSVIK_WARNINGF("file:%s not deleted: not a file of '%s'\n", files[i].storage, caller.codename);
      }
    }
    files = std::move(own);
  }
  // Reached with an empty list when none of the files was the caller's.
  deletion_.Delete(std::move(files));
}

}  // namespace zone::service
