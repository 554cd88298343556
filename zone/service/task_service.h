// What the task routes do for a transfer deployment: start an upload, a
// download or a transfer-protocol test on the chosen node, stop tasks at
// their nodes, delete stored files. A dispatched upload or download is
// written to the task-to-node map (node and owner) before it is answered,
// and an upload's storage URL gets its owner recorded. Stops and deletions
// act only on tasks and files of the calling deployment.
//
// Thread-safe.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "transfer/msg/outcome.h"
#include "transfer/msg/task.h"
#include "zone/service/file_deletion.h"
#include "zone/service/file_owners.h"
#include "zone/service/node_client.h"
#include "zone/service/node_registry.h"
#include "zone/service/runtime.h"
#include "zone/service/scheduler.h"
#include "zone/service/task_node_map.h"

namespace zone::service {

// The calling deployment: the code name its token was issued for; empty
// when deployment tokens are not checked ([global] mngcenter_auth off),
// and then stops and deletions are not limited either.
struct Caller {
  std::string codename;
};

struct StopResult {
  // Ids that reach no node: not mapped, mapped for another deployment, or
  // their node is unknown or not online. In request order.
  std::vector<std::string> unrouted;
};

// The host a client connects to: the node's public address, else the
// address it registered from.
std::string TaskHost(const models::Node& row);

class TaskService {
 public:
  // Everything given must outlive the service and its background tasks.
  TaskService(const Scheduler& scheduler, NodeRegistry& registry, const NodeClient& client, TaskNodeMap& tasks,
              FileOwners& owners, FileDeletion& deletion, Spawner spawn);

  // Errors: ErrNodeNotFound (500/148) for every failure of node choice; the
  // node's own Error unchanged; ErrNodeAccessFailed (500/147) when the node
  // cannot be called or answers nonsense; the ad hoc error (500/100) when
  // the task cannot be mapped (the node's task is then stopped).
  transfer::Outcome<transfer::msg::TaskRsp> Upload(const Caller& caller, transfer::msg::UploadReq req);
  transfer::Outcome<transfer::msg::TaskRsp> Download(const Caller& caller, const transfer::msg::DownloadReq& req);
  transfer::Outcome<transfer::msg::KestoTestTaskRsp> KestoTest(const Caller& caller,
                                                               const transfer::msg::KestoTestTaskReq& req);

  // Groups the ids by their node and sends each group in a background task
  // of its own (not awaited). Never fails; the ids that reach no node are
  // logged and answered.
  StopResult StopTasks(const Caller& caller, const std::vector<std::string>& task_ids);

  // Keeps the caller's own files (others are logged and skipped) and hands
  // them to the file deletion. Returns at once.
  void DeleteFiles(const Caller& caller, std::vector<transfer::msg::FileInfo> files);

 private:
  // Maps a dispatched task; on failure stops it at its node.
  transfer::Outcome<> mapTask(const Caller& caller, const NodeRecord& node, const std::string& task_id,
                              const std::string& body_codename);

  const Scheduler& scheduler_;
  NodeRegistry& registry_;
  const NodeClient& client_;
  TaskNodeMap& tasks_;
  FileOwners& owners_;
  FileDeletion& deletion_;
  Spawner spawn_;
};

}  // namespace zone::service
