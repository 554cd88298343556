// The task layer the node program runs: its tasks over the services that
// start-up built.
#pragma once

#include <memory>

#include "node/app/startup.h"

namespace node::app {

// Tasks on the node's storages, ports, firewall (when auto_iptables is set)
// and identity, reporting through the zone client, with the configured
// library log level. REQUIRES: svc outlives the layer.
std::unique_ptr<service::TaskLayer> MakeNodeTasks(NodeServices& svc);

}  // namespace node::app
