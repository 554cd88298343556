// The node program's start-up: options, configuration, logging, database,
// ports, storages, zone login, then the HTTP API until SIGTERM or SIGINT,
// or until it fails.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "node/models/tables.h"
#include "node/service/config.h"
#include "node/service/firewall.h"
#include "node/service/ports.h"
#include "node/service/storage/storage_mng.h"
#include "node/service/task_layer.h"
#include "node/service/zone/identity.h"
#include "node/service/zone/zone_client.h"
#include "platform/base/result.h"

namespace node::app {

// node [--conf-dir DIR] [--rm-script PATH] [--host-root DIR] [--metadata-url URL]
struct NodeOptions {
  std::string conf_dir = service::kDefaultConfDir;  // profile.ini and config.ini
  std::string rm_script;                            // the cache deletion script
  std::string host_root = "/";                      // holds proc/ and etc/
  std::string metadata_url;                         // base of the cloud instance metadata
};
[[nodiscard]] platform::Result<NodeOptions> ParseNodeOptions(int argc, const char* const* argv, bool* help);

// What start-up has built when the task layer is made; all of it lives until
// the process ends.
struct NodeServices {
  service::GlobalSettings global;
  service::KestoSettings kesto;
  std::shared_ptr<service::NodeIdentity> identity;  // NodeID, ZoneID, tokens
  std::shared_ptr<models::NodeTables> tables;
  std::shared_ptr<service::storage::StorageManage> storages;
  std::shared_ptr<service::PortFetcher> ports;  // FetchPort for "udp" / "tcp"
  std::shared_ptr<service::Firewall> firewall;  // used when global.auto_iptables
  service::ZoneClient* zone = nullptr;          // ReportTaskStates
};

// Makes the task layer once the services exist (before the node goes
// online). Null factory: a layer that deletes files but serves no tasks.
using TaskLayerFactory = std::function<std::unique_ptr<service::TaskLayer>(NodeServices&)>;

// Runs the node; returns its exit status: 2 when the configuration cannot
// be loaded or logging cannot be set up (the text on standard error), 1 for
// every later failure (logged at level 0). SIGTERM or SIGINT stops in order
// within [api] stop_timeout: the API takes no new request and answers those
// taken, the running tasks are stopped and report their segments' and
// their own end to the zone, the keepalive ends; then 0. A stop that
// overruns its bound exits with 1 at once.
int RunNode(const NodeOptions& options, const TaskLayerFactory& make_tasks = {});

// main: options, then RunNode.
int Main(int argc, char** argv, const TaskLayerFactory& make_tasks = {});

}  // namespace node::app
