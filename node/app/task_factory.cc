// Wiring the task layer to what start-up built.
#include "node/app/task_factory.h"

#include "node/service/task/node_tasks.h"

namespace node::app {

// Hands the services to a new task layer as raw pointers, so the shared pointers in svc must keep
// their objects alive as long as the layer.
std::unique_ptr<service::TaskLayer> MakeNodeTasks(NodeServices& svc) {
  service::task::NodeTaskDeps deps;
  deps.storages = svc.storages.get();
  deps.ports = svc.ports.get();
  deps.firewall = svc.global.auto_iptables ? svc.firewall.get() : nullptr;
  deps.identity = svc.identity.get();
  // Copied into the reporter now, so svc.zone must be set before this call.
  service::ZoneClient* zone = svc.zone;
  deps.reporter = [zone](const std::vector<transfer::msg::TaskState>& states) {
    return zone->ReportTaskStates(states);
  };
  service::task::NodeTaskOptions options;
  options.kesto_log_level = svc.kesto.log_level;
  options.task.check_client_ip = svc.kesto.check_client_ip;
  return std::make_unique<service::task::NodeTaskLayer>(std::move(deps), options);
}

}  // namespace node::app
