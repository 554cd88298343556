// The transfer program's start-up sequence.
#include "transfer/api/startup.h"
#include "transfer/api/zone_lookup.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "osvik/utils/log/log.h"
#include "osvik/utils/log/setup.h"
#include "osvik/utils/log/stop_log.h"
#include "platform/base/conf_dir.h"
#include "platform/http/server.h"
#include "platform/redis/redis.h"
#include "transfer/api/routes.h"
#include "transfer/models/row_cache.h"
#include "transfer/models/schema.h"
#include "transfer/models/settings_loader.h"

namespace transfer::api {

using platform::Status;

namespace {

[[noreturn]] void exitConfig(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::exit(2);
}

[[noreturn]] void fatal(const std::string& text) { OSVIK_FATALF("%s\n", text); }

// [log] and [log.syslog]: both sections required; a syslog that cannot be
// reached leaves the service without it.
void initLog(const platform::ini::Document& conf) {
  for (const char* section : {"log", "log.syslog"}) {
    if (Status s = RequireSection(conf, section); !s.ok()) exitConfig(s.message());
  }
  auto settings = osvik::log::ReadLogSettings(conf);
  if (!settings.ok()) exitConfig(settings.status().message());
  (void)osvik::log::ApplyLogSettings(*settings);  // a failed dial is already on standard error
}

void logGlobal(const ServiceConfig& c) {
  OSVIK_INFOF("[init zone auth]: '%t'\n", c.use_zone_auth);
  OSVIK_INFOF("[pkg expires check interval]: '%d'\n", c.schedules.pkg_expires_check_interval);
  OSVIK_INFOF("[pkg_delete expires check interval]: '%d'\n", c.schedules.pkg_delete_expires_check_interval);
  OSVIK_INFOF("[pkg_delete use archive]: '%t'\n", c.schedules.pkg_delete_use_archive);
  OSVIK_INFOF("[task_expires check interval]: '%d'\n", c.schedules.task_expires_check_interval);
  OSVIK_INFOF("[quota check]: %t\n", c.core.use_quota_check);
}

void initDb(const platform::ini::Document& conf, App& app) {
  const DbSettings& d = app.config.db;
  OSVIK_INFOF("[init DB] url:'%s %s' show_sql:%t, utc:%t, cache:%t\n", d.driver, RedactDbSource(d.source), d.show_sql,
              d.utc, d.use_cache);
  auto cfg = DbConfig(d);
  if (!cfg.ok()) fatal(cfg.status().message());
  auto db = platform::db::Db::Open(*cfg);
  if (!db.ok()) fatal(db.status().message());
  app.db = std::move(*db);
  if (d.show_sql) {
    // Values may hold secrets: only the statement and its argument count.
    app.db->SetTrace([](std::string_view sql, std::span<const platform::db::Value> params) {
      OSVIK_DEBUGF("[sql] %s [%d args]\n", sql, params.size());
    });
  }
  auto synced = models::SyncTables(*app.db);
  if (!synced.ok()) fatal(synced.status().ToString());
  for (const std::string& ddl : *synced) OSVIK_INFOF("[sync tables] %s\n", ddl);
  if (d.use_cache) models::CacheTables(*app.db, models::InitRedisCache(app.redis));
  (void)conf;
}

// Starts a listener; when it cannot listen the process ends at once, as
// when a listener stops on its own.
int startServer(platform::http::Server& server, const std::string& addr, int default_port, const char* what) {
  auto listen = ParseListenAddr(addr, default_port);
  if (!listen.ok()) fatal(listen.status().message());
  auto port = server.Start(listen->first, listen->second);
  if (!port.ok()) {
    OSVIK_ERRORF("%s\n", port.status().message());
    osvik::log::Std().Flush();
    std::_Exit(0);
  }
  OSVIK_INFOF("%s listening on %s:%d\n", what, listen->first, *port);
  return *port;
}

// How much lower than the engines' threads the request threads run.
constexpr int kRequestThreadNice = 5;

// Lowers the calling thread's priority by kRequestThreadNice; the threads it
// starts afterwards (the listeners' workers) inherit it. The engines'
// threads, started before, keep theirs, so a loaded route cannot starve
// the replays of the reports it stores. A failure is logged.
void lowerRequestPriority() {
  const pid_t tid = ::gettid();
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (nice == -1 && errno != 0) {
    OSVIK_WARNINGF("request threads keep their priority: %s\n", std::strerror(errno));
    return;
  }
  const int lower = std::min(nice + kRequestThreadNice, 19);
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), lower) != 0) {
    OSVIK_WARNINGF("request threads keep their priority: %s\n", std::strerror(errno));
    return;
  }
  OSVIK_INFOF("request threads at nice %d, the engines' at %d\n", lower, nice);
}

// The exit status after a listener stopped on its own.
constexpr int kListenerEndedStatus = 0;

}  // namespace

int Run(int argc, const char* const* argv, const CoreFactory& make_core) {
  OSVIK_INFOF("Start ...\n");
  auto opts = platform::ParseProgramOptions(argc, argv, kDefaultConfDir);
  if (!opts.ok()) exitConfig(opts.status().message());
  if (opts->help) {
    std::printf("usage: transfer [--conf-dir DIR]   (default %s)\n", kDefaultConfDir);
    return 0;
  }
  auto conf = LoadConfig(opts->conf_dir);
  if (!conf.ok()) exitConfig(conf.status().message());
  initLog(*conf);
  OSVIK_INFOF("Start transfer %s\n", kVersion);

  auto config = ReadServiceConfig(*conf);
  if (!config.ok()) fatal(config.status().message());
  App app;
  app.config = std::move(*config);
  logGlobal(app.config);

  OSVIK_INFOF("[init redis] url:'%s'\n", platform::redis::RedactUrl(app.config.redis_url));
  auto redis = models::OpenRedisPool(*conf);
  if (!redis.ok()) fatal(redis.status().ToString());
  app.redis = std::move(*redis);
  app.locks = std::make_unique<osvik::lock::LockFactory>(app.redis);

  initDb(*conf, app);

  OSVIK_INFOF("init manage service url: '%s'\n", app.config.core.manage_url);
  app.manage = std::make_unique<rpc::Manage>(app.config.core.manage_url);
  // Without the management service, the zone's secret is the local row's,
  // as for the transfers the zone runs.
  app.zone_secrets = std::make_unique<ZoneSecrets>([&app](const std::string& zone_id) {
    return app.settings().use_manage_rpc ? app.manage->GetZoneA(zone_id) : FindZoneForTransfer(app, zone_id);
  });

  OSVIK_INFOF("[api] addr:'%s' internal_addr:'%s' show_req:%t show_rsp:%t debug:%t\n", app.config.api.addr,
              app.config.api.internal_addr, app.config.api.show_req, app.config.api.show_rsp, app.config.api.debug);
  OSVIK_INFOF("[api] threads:%d internal_threads:%d (0: sized for the machine)\n", app.config.api.threads,
              app.config.api.internal_threads);
  OSVIK_INFOF("[api] max_pending_reports:%d max_pending_report_age:%d s (0: no bound)\n",
              app.config.api.max_pending_reports, app.config.api.max_pending_report_age);

  if (Status s = models::LoadManageCenterCodename(*app.db, &app.config.core); !s.ok()) fatal(s.message());
  OSVIK_INFOF("[init manage center codename]: '%s'\n", app.config.core.manage_center_codename);
  app.core = make_core(app);
  if (!app.core) fatal("transfer core could not be built");
  if (Status s = app.core->Wire(app.config.schedules); !s.ok()) fatal(s.ToString());

  platform::http::ServerOptions pub_opts = app.config.api.front_door;
  pub_opts.threads = app.config.api.threads;
  pub_opts.max_body_bytes = app.config.api.max_body_bytes;
  platform::http::Server pub(pub_opts);
  InstallEngine(pub);
  SetupApiV1(pub, app);
  platform::http::ServerOptions in_opts = app.config.api.front_door;
  in_opts.threads = app.config.api.internal_threads;
  in_opts.max_body_bytes = app.config.api.max_body_bytes;
  platform::http::Server internal(in_opts);
  InstallEngine(internal);
  SetupInternalV1(internal, app);

  app.core->StartSchedulers();
  OSVIK_INFOF("http run %s\n", app.config.api.addr);
  lowerRequestPriority();
  // SIGTERM from here on: no new request; those taken are answered, the
  // task reports stored so far applied, the writers' rows stored, then the
  // pools close.
  platform::OrderlyStop stop(app.config.api.stop_timeout, osvik::log::StopLog());
  startServer(internal, app.config.api.internal_addr, kDefaultInternalPort, "internal http");
  startServer(pub, app.config.api.addr, 80, "http");
  stop.Watch("http", [&pub] { return pub.Wait(); });
  stop.Watch("internal http", [&internal] { return internal.Wait(); });
  stop.Then("listeners: the requests taken are answered", [&](auto) {
    pub.Stop();
    internal.Stop();
  });
  stop.Then("task reports: the replays apply what is stored", [&](auto deadline) { app.core->Drain(deadline); });
  stop.Then("core: the writers store what they hold", [&](auto) { app.core.reset(); });
  stop.Then("pools: database and Redis", [&](auto) {
    app.zone_secrets.reset();
    app.db.reset();
    app.locks.reset();
    app.redis.reset();
  });
  const int status = stop.Run(kListenerEndedStatus);
  osvik::log::Std().Flush();
  return status;
}

}  // namespace transfer::api
