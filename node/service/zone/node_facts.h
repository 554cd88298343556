// What the node tells its zone about itself: the texts of the login, its
// storages, and the full load report of the keepalive.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "node/service/host/host_figures.h"
#include "node/service/storage/storage_mng.h"
#include "node/service/task_layer.h"
#include "zone/api/msg/node_msg.h"

namespace node::service {

class NodeFacts {
 public:
  virtual ~NodeFacts() = default;
  virtual std::string KestoVersion() = 0;
  virtual std::string Os() = 0;
  virtual std::vector<std::string> InterfaceAddrs() = 0;
  virtual std::vector<zone::msg::StorageInfo> Storages() = 0;
  // The full report; takes at least the 200 ms of the CPU sample.
  virtual zone::msg::NodeInfo Report() = 0;
};

// The facts of this host.
class HostNodeFacts final : public NodeFacts {
 public:
  // `tasks` may be null (no tasks counted). All must outlive this object.
  HostNodeFacts(storage::StorageManage* storages, HostFigures* host, TaskLayer* tasks = nullptr)
      : storages_(storages), host_(host), tasks_(tasks) {}
  // REQUIRES: before the zone client goes online.
  void SetTasks(TaskLayer* tasks) { tasks_ = tasks; }

  std::string KestoVersion() override;
  std::string Os() override { return host_->GetOS(); }
  std::vector<std::string> InterfaceAddrs() override;
  // One per entry in the manager's order: type, name, sizes; for "s3" also
  // the cache's size and the bytes "s3_cache" records for it.
  std::vector<zone::msg::StorageInfo> Storages() override;
  // Storages, CPU (0 when it cannot be read), memory use (0 when meminfo is
  // incomplete or unreadable), their sums and the task counts and rates.
  zone::msg::NodeInfo Report() override;

 private:
  storage::StorageManage* const storages_;
  HostFigures* const host_;
  TaskLayer* tasks_;
};

// The memory use in percent: (total - free) * 100 / total; 0 when total is
// 0, free exceeds total, or the figures are incomplete.
int MemUsage(const HostFigures::MemResult& mem);

}  // namespace node::service
