// Start-up of the node, in the order the program depends on.
#include "node/app/startup.h"

#include <cstdio>
#include <cstring>
#include <random>

#include "kesto/kesto.h"
#include "node/api/router.h"
#include "node/contrib/aws/metadata.h"
#include "node/models/mem_row_cache.h"
#include "node/service/command.h"
#include "node/service/host/host_figures.h"
#include "node/service/kesto_version.h"
#include "node/service/storage/fs_entry.h"
#include "node/service/storage/s3_entry.h"
#include "node/service/storage_task_layer.h"
#include "node/service/zone/node_facts.h"
#include "osvik/utils/log/log.h"
#include "osvik/utils/log/stop_log.h"
#include "platform/base/conf_dir.h"
#include "platform/http/server.h"

namespace node::app {

namespace db = platform::db;
namespace st = node::service::storage;
using platform::Code;
using platform::Status;
using namespace node::service;

namespace {

// Brings the node up from command line and configuration, serves its API, and takes it down in
// order on a stop signal. Main parses the options and hands them to RunNode, which builds
// database, ports, storages, zone client, tasks and HTTP server, each from parts made before it.
// The objects are locals of RunNode linked by raw pointers, so their order of declaration is also
// their rule of lifetime. Errors in arguments, configuration loading or log setup exit with 2,
// later start-up failures with 1.
constexpr char kUsage[] = "usage: node [--conf-dir DIR] [--rm-script PATH] [--host-root DIR] [--metadata-url URL]\n";

// "--name value" or "--name=value" at argv[*i]; advances *i past a value.
bool takeOption(const std::vector<std::string>& args, size_t* i, const std::string& name, std::string* out,
                Status* err) {
  const std::string& a = args[*i];
  if (a == name) {
    // An empty value is refused like a missing one. The result is still true, because the argument
    // was recognised; the caller has to look at err.
    if (*i + 1 >= args.size() || args[*i + 1].empty()) {
      *err = Status(Code::kInvalid, name + " needs a value");
      return true;
    }
    *out = args[++*i];
    // Now *i stands on the value, and the caller's own ++i steps past it.
    return true;
  }
  // The "=" is part of the comparison, so "--rm-scripts=x" is not taken for "--rm-script".
  if (a.compare(0, name.size() + 1, name + "=") == 0) {
    *out = a.substr(name.size() + 1);
    if (out->empty()) *err = Status(Code::kInvalid, name + " needs a value");
    return true;
  }
  return false;
}

// Logs a start-up failure at level 0; the caller exits with status 1.
int fail(const Status& st) {
  OSVIK_LOG(osvik::log::Std(), osvik::log::kEmerg, st.message());
  return 1;
}

// Opens the database, brings the tables up to date and optionally puts a row cache in front of
// them. The first failure is returned and leaves nothing open for the caller to close.
platform::Result<std::shared_ptr<models::NodeTables>> openDb(const DbSettings& s) {
  OSVIK_INFOF("[init DB] url:'%s %s' show_sql:%t, utc:%t, cache:%t\n", s.driver, MaskDataSource(s.source), s.show_sql,
              s.utc, s.use_cache);
  db::Config cfg;
  cfg.driver = s.driver;
  cfg.sqlite_path = s.source;
  cfg.utc = s.utc;
  auto opened = db::Db::Open(cfg);
  if (!opened.ok()) return opened.status();
  std::shared_ptr<db::Db> pool = std::move(*opened);
  // Installed before Sync, so the statements that Sync runs are traced too.
  if (s.show_sql) {
    pool->SetTrace([](std::string_view sql, std::span<const db::Value> params) {
      std::vector<std::string> values;
      for (const auto& v : params) values.push_back(v.DebugString());
      OSVIK_DEBUGF("[SQL] %s %v\n", sql, values);
    });
  }
  auto tables = std::make_shared<models::NodeTables>(pool);
  if (auto sync = tables->Sync(); !sync.ok()) return sync;
  if (s.use_cache) tables->CacheTables(std::make_shared<models::MemRowCache>());
  return tables;
}

// Adds every configured storage that can be built. A broken entry costs only a warning, so one bad
// mount does not stop the node; having no usable entry at all does.
Status buildStorages(const StorageSettings& s, const st::StorageContext& ctx, st::StorageManage* mng) {
  for (const auto& e : s.entries) {
    // A starting value only: both branches below overwrite it.
    platform::Result<std::shared_ptr<st::StorageEntry>> built = Status(Code::kInternal, "unknown type");
    if (e.type == "s3") {
      auto r = st::S3Entry::New(e.name, e.mnt_path, e.cache_path, ctx);
      built = r.ok() ? platform::Result<std::shared_ptr<st::StorageEntry>>(*r) : r.status();
    } else {
      // An entry without its own reserve takes the section's default.
      auto r = st::FileSystemEntry::New(e.name, e.type, e.mnt_path, e.reserved.value_or(s.default_reserved), ctx);
      built = r.ok() ? platform::Result<std::shared_ptr<st::StorageEntry>>(*r) : r.status();
    }
    if (!built.ok()) {
      OSVIK_WARNINGF("Storage entry '%s' not added: %s", e.name, built.status().message());
      continue;
    }
    OSVIK_INFOF("Add storage entry: %v\n", (*built)->String());
    mng->AddEntry(*built);
  }
  if (mng->Empty()) return Status(Code::kInvalid, "No storage entry(s) defined!");
  return Status::Ok();
}

}  // namespace

// The shared parser takes the common options first, and this loop handles what it left over.
// Defaults are set beforehand, so an option not given keeps its default.
platform::Result<NodeOptions> ParseNodeOptions(int argc, const char* const* argv, bool* help) {
  auto base = platform::ParseProgramOptions(argc, argv, kDefaultConfDir);
  if (!base.ok()) return base.status();
  NodeOptions o;
  o.conf_dir = base->conf_dir;
  o.rm_script = st::kDefaultRmScript;
  o.metadata_url = aws::kDefaultMetadataUrl;
  *help = base->help;
  const auto& args = base->rest;
  for (size_t i = 0; i < args.size(); ++i) {
    Status err;
    // The || stops at the first name that matches, so at most one option consumes the argument.
    if (takeOption(args, &i, "--rm-script", &o.rm_script, &err) ||
        takeOption(args, &i, "--host-root", &o.host_root, &err) ||
        takeOption(args, &i, "--metadata-url", &o.metadata_url, &err)) {
      if (!err.ok()) return err;
      continue;
    }
    return Status(Code::kInvalid, "unknown argument " + args[i]);
  }
  return o;
}

int RunNode(const NodeOptions& options, const TaskLayerFactory& make_tasks) {
  OSVIK_INFOF("Start ...");
  kesto_global_init();

  auto doc = LoadNodeConfig(options.conf_dir);
  if (!doc.ok()) {
    // Logging is not configured yet, so this message and the next go straight to standard error.
    std::fprintf(stderr, "%s\n", doc.status().message().c_str());
    return 2;
  }
  if (auto s = SetupLogging(*doc); !s.ok()) {
    std::fprintf(stderr, "%s\n", s.message().c_str());
    return 2;
  }
  OSVIK_INFOF("Start node %s, kesto version %s\n", kVersion, KestoVersion());

  NodeServices svc;
  auto global = ReadGlobal(*doc);
  if (!global.ok()) return fail(global.status());
  svc.global = *global;
  AccountSettings account;
  {
    // What the account section must hold depends on the node type, so the global section is read
    // first.
    auto a = ReadAccount(*doc, svc.global.type);
    if (!a.ok()) return fail(a.status());
    account = *a;
  }
  svc.identity = std::make_shared<NodeIdentity>();
  // Only the common type takes its node id from the configuration.
  if (svc.global.type == kTypeCommon) svc.identity->SetNodeId(account.node_id);

  auto dbs = ReadDb(*doc);
  if (!dbs.ok()) return fail(dbs.status());
  auto tables = openDb(*dbs);
  if (!tables.ok()) return fail(tables.status());
  svc.tables = *tables;

  auto kesto = ReadKesto(*doc);
  if (!kesto.ok()) return fail(kesto.status());
  svc.kesto = *kesto;
  // Seeds nobody can guess from the start time, one per transport, so that
  // a task's port says nothing of the next one.
  std::random_device entropy;
  // Joins two 32-bit draws into one 64-bit seed.
  auto seed = [&entropy] { return (static_cast<uint64_t>(entropy()) << 32) | entropy(); };
  svc.ports = std::make_shared<PortFetcher>(
      std::shared_ptr<PortScheduler>(RandomPortScheduler::New(svc.kesto.udp.low, svc.kesto.udp.high, seed())),
      std::shared_ptr<PortScheduler>(RandomPortScheduler::New(svc.kesto.tcp.low, svc.kesto.tcp.high, seed())),
      std::make_shared<PortCheckByListen>());
  // The firewall and the storages share this one runner.
  auto runner = std::make_shared<SpawnRunner>();
  svc.firewall = std::make_shared<Firewall>(runner);

  auto storageSettings = ReadStorage(*doc);
  if (!storageSettings.ok()) return fail(storageSettings.status());
  st::StorageContext ctx;
  ctx.tables = svc.tables;
  ctx.runner = runner;
  ctx.rm_script = options.rm_script;
  svc.storages = std::make_shared<st::StorageManage>();
  if (auto s = buildStorages(*storageSettings, ctx, svc.storages.get()); !s.ok()) return fail(s);

  auto api = ReadApi(*doc);
  if (!api.ok()) return fail(api.status());

  // The zone client receives plain pointers to facts, and facts to host. Both are declared before
  // it and so destroyed after it.
  HostFigures host(options.host_root);
  HostNodeFacts facts(svc.storages.get(), &host);
  ZoneClientOptions zo;
  zo.zone_url = svc.global.zone_url;
  zo.type = svc.global.type;
  zo.register_secret = account.register_secret;
  const std::string metadataUrl = options.metadata_url;
  ZoneClient zoneClient(zo, svc.identity.get(), &facts,
                        [metadataUrl] { return aws::FetchInstanceMetaData(metadataUrl); });
  if (svc.global.type == kTypeCommon) zoneClient.SetAccount(account.node_id, account.password);
  const std::string configPath = platform::ConfPath(options.conf_dir, kConfigFile);
  const std::string type = svc.global.type;
  // Runs with the zone's answer to a registration. The common type writes the id and password it
  // was given back to the configuration file, where the next start reads them. A failed save is
  // logged and also returned to the client.
  zoneClient.SetRegistedHandle([configPath, type](const zone::msg::NodeRegisterRsp& rsp) {
    if (type != kTypeCommon) return Status::Ok();
    Status s = SaveAccount(configPath, rsp.node_id, rsp.password);
    if (!s.ok()) OSVIK_ERRORF("save account to %s failed: %s\n", configPath, s.message());
    return s;
  });
  // Set before the factory call below, which receives svc and may need the zone client.
  svc.zone = &zoneClient;
  std::unique_ptr<TaskLayer> tasks =
      make_tasks ? make_tasks(svc) : std::make_unique<StorageTaskLayer>(svc.storages.get());
  // Closes a circle: the zone client needs facts, the tasks may need the zone client, and facts
  // needs the tasks. This has to come before Online.
  facts.SetTasks(tasks.get());

  OSVIK_INFOF("node type is '%s'\n", svc.global.type);
  // The node goes online with its zone before tasks start and before the server listens, so a
  // failure here ends the run without a request having been taken.
  if (!zoneClient.Online()) return fail(Status(Code::kInternal, "zone client stopped"));
  tasks->Start();

  // Starts from the configured front-door options, then sets the thread count and body limit from
  // their own fields.
  platform::http::ServerOptions server_opts = api->front_door;
  server_opts.threads = api->threads;
  server_opts.max_body_bytes = api->max_body_bytes;
  // Declared after the tasks and the identity, so it is destroyed first, as RegisterRoutes
  // requires.
  platform::http::Server server(server_opts);
  // The local variable api does not hide the namespace here, because a name before :: is looked up
  // only among namespaces and types.
  api::RegisterRoutes(server, tasks.get(), svc.identity.get(), api->debug);
  // SIGTERM from here on: no new task; the requests taken are answered, the
  // running tasks stopped with their segments' states reported to the
  // zone, then the keepalive ends.
  platform::OrderlyStop stop(api->stop_timeout, osvik::log::StopLog());
  auto port = server.Start(api->host, api->port);
  if (!port.ok()) return fail(port.status());
  // Prints the port that Start returned, not the configured one.
  OSVIK_INFOF("Listening and serving HTTP on %s:%d threads:%d (0: sized for the machine)\n", api->host, *port,
              api->threads);
  stop.Watch("http server", [&server] { return server.Wait(); });
  stop.Then("listener: the requests taken are answered", [&](auto) { server.Stop(); });
  // Comes after the listener has stopped, so no request can add a task while they are being
  // stopped. If StopAll reports tasks left at the deadline, the stop is given up with that reason.
  stop.Then("tasks: stopped, their states reported to the zone", [&](auto deadline) {
    if (!tasks->StopAll(deadline)) stop.GiveUp("tasks still running");
  });
  // Last, because the tasks' final states go out to the zone in the step before.
  stop.Then("zone client: the keepalive ends", [&](auto) { zoneClient.Stop(); });
  const int status = stop.Run(1);
  // Writes out the lines of the stop itself before the process ends.
  osvik::log::Std().Flush();
  return status;
}

int Main(int argc, char** argv, const TaskLayerFactory& make_tasks) {
  bool help = false;
  auto opts = ParseNodeOptions(argc, argv, &help);
  // Checked before help, so a command line with a bad argument exits with 2 even when help was
  // asked for.
  if (!opts.ok()) {
    std::fprintf(stderr, "%s\n%s", opts.status().message().c_str(), kUsage);
    return 2;
  }
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  return RunNode(*opts, make_tasks);
}

}  // namespace node::app
