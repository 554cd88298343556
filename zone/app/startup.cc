// The zone program's start-up sequence.
#include "zone/app/startup.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "osvik/utils/cache/redis_cache.h"
#include "osvik/utils/log/log.h"
#include "osvik/utils/log/stop_log.h"
#include "osvik/utils/log/syslog_mux.h"
#include "platform/base/conf_dir.h"
#include "platform/base/listen_addr.h"
#include "platform/http/body_limit_setting.h"
#include "platform/http/front_door_setting.h"
#include "platform/http/server.h"
#include "platform/http/stop_setting.h"
#include "platform/http/threads_setting.h"
#include "platform/redis/redis.h"
#include "zone/api/routes.h"
#include "zone/app/db_source.h"
#include "zone/models/config.h"
#include "zone/service/net_addr.h"

namespace zone::app {

using platform::Code;
using platform::Result;
using platform::Status;
using platform::ini::Document;

namespace {

// LoadConfig looks for the first two names in the configuration directory; the third is relative
// to the working directory of the process.
constexpr char kProfileIni[] = "profile.ini";
constexpr char kConfigIni[] = "config.ini";
constexpr char kLocalConfigIni[] = "./config.ini";

// Checks that the section exists, not what it holds; missing keys are left to the code that reads
// them.
Status needSection(const Document& conf, const std::string& section) {
  if (conf.HasSection(section)) return Status::Ok();
  return Status(Code::kNotFound, "config: missing section [" + section + "]");
}

// Splits at commas, trims spaces and tabs and drops blank items: " a, ,b," gives "a" and "b", and
// an empty text gives an empty list.
std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    size_t b = item.find_first_not_of(" \t");
    size_t e = item.find_last_not_of(" \t");
    if (b != std::string::npos) out.push_back(item.substr(b, e - b + 1));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// Step 5 of start-up: everything the HTTP API needs.
Result<std::unique_ptr<service::Services>> initApplication(const Document& conf, const std::string& exschd_profile,
                                                           const StartupHooks& hooks,
                                                           const service::BackgroundTasks& background) {
  // Checked before any connection is opened, so an incomplete configuration fails with the
  // section's name. [node] is not demanded, although ReadSettings reads keys from it.
  for (const char* section : {"redis", "db", "global", "api"}) {
    if (auto s = needSection(conf, section); !s.ok()) return s;
  }

  // Redis.
  const std::string redis_url = conf.GetString("redis", "url");
  OSVIK_INFOF("[init redis] url:'%s'\n", platform::redis::RedactUrl(redis_url));
  auto redis = osvik::cache::RedisPool::New2(redis_url, 20, std::chrono::seconds(240));
  if (!redis.ok()) return redis.status();
  // The pool itself is not used here; asking for it lets a Redis error end start-up before the
  // database is opened.
  if (auto pool = (*redis)->Pool(); !pool.ok()) return pool.status();

  // Database and tables.
  const std::string driver = conf.GetString("db", "driver");
  const std::string source = conf.GetString("db", "source");
  const bool show_sql = conf.GetBool("db", "show_sql", false);
  const bool utc = conf.GetBool("db", "utc", false);
  const bool use_cache = conf.GetBool("db", "use_cache", false);
  // The source may contain the database password, so it goes through RedactSource before it is
  // logged.
  OSVIK_INFOF("[init DB] url:'%s %s' show_sql:%t, utc:%t, cache:%t\n", driver, RedactSource(source), show_sql, utc,
              use_cache);
  auto cfg = DbConfig(driver, source, utc);
  if (!cfg.ok()) return cfg.status();
  auto db = platform::db::Db::Open(*cfg);
  if (!db.ok()) return db.status();
  if (show_sql) {
    // The statement only: bound values may hold passwords.
    (*db)->SetTrace(
        [](std::string_view sql, std::span<const platform::db::Value>) { OSVIK_DEBUGF("[sql] %s\n", sql); });
  }
  // Must come before GetZone and GetManageCenters below, which read from these tables.
  if (auto s = models::SyncTables(**db); !s.ok()) return s;
  // The cache is given the names of three tables, and this has to happen before redis and db are
  // moved into the services.
  if (use_cache) {
    (*db)->SetRowCache(osvik::cache::RedisCache::New(*redis)->AsRowCache(),
                       {models::NodeTable().name(), models::ConfigTable().name(), models::ManageCenterTable().name()});
  }

  // Switches.
  auto settings = ReadSettings(conf);
  if (!settings.ok()) return settings.status();
  OSVIK_INFOF("mngcenter auth: %t\n", settings->use_manage_center_auth);
  OSVIK_INFOF("node auth: %t\n", settings->use_node_auth);
  OSVIK_INFOF("use ex scheduler: %t\n", settings->use_ex_scheduler);
  // A warning and not an error: start-up goes on without a registration secret.
  if (settings->register_secret.empty()) {
    OSVIK_WARNINGF(
        "no [node] register_secret is configured: every node registration will be refused until one is set\n");
  }

  // Identity.
  auto zone = models::GetZone(**db);
  if (!zone.ok()) return zone.status();
  if (zone->id.empty()) return Status(Code::kInvalid, "config row \"zone\" has no id");
  // A short key stops the program here, before any service is built with it. The message names the
  // row and the required length but not the key.
  if (zone->key.size() < service::kMinZoneKeyLength) {
    return Status(Code::kInvalid, "the zone key of config row \"zone\" is empty or shorter than " +
                                      std::to_string(service::kMinZoneKeyLength) + " bytes");
  }
  OSVIK_INFOF("zone id: %s\n", zone->id);

  // Threads the services start through this spawner belong to the caller's BackgroundTasks, which
  // is what Run waits for when stopping.
  service::ServicesOptions options;
  options.spawn = background.ThreadSpawner();
  // Settings, zone, database and Redis are moved from here. Code below must reach them through
  // services, as it does with services->settings and services->db.
  auto services = service::BuildServices(std::make_shared<const service::ZoneSettings>(std::move(*settings)),
                                         std::move(*zone), std::move(*db), std::move(*redis), std::move(options));

  if (services->settings->use_ex_scheduler) {
    // Turning use_exschd on without a hook is an error, just like a hook that returns false. The
    // hook runs this late because it receives the finished services.
    if (!hooks.start_ex_scheduler || !hooks.start_ex_scheduler(exschd_profile, *services)) {
      return Status(Code::kInternal, "ex sched init failed");
    }
  }

  // The list is read just to be logged, yet a failed read still ends start-up.
  auto centers = models::GetManageCenters(*services->db);
  if (!centers.ok()) return centers.status();
  for (const auto& mc : *centers) {
    OSVIK_INFOF("Registered Manage Center: '%s' %s\n", mc.codename, mc.description);
  }
  return services;
}

}  // namespace

Result<std::string> ExSchdProfileOption(const std::vector<std::string>& args) {
  static const std::string kFlag = "--exschd-profile";
  std::string path = kExSchdProfile;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == kFlag) {
      if (i + 1 >= args.size() || args[i + 1].empty()) return Status(Code::kInvalid, kFlag + " needs a file");
      // The increment consumes the file name, which would otherwise be examined as an argument in
      // the next round and refused.
      path = args[++i];
    } else if (a.rfind(kFlag + "=", 0) == 0) {
      // The extra 1 skips the '='. The test above includes that sign, so a longer name such as
      // "--exschd-profiles" ends up as an unknown argument.
      path = a.substr(kFlag.size() + 1);
      if (path.empty()) return Status(Code::kInvalid, kFlag + " needs a file");
    } else {
      return Status(Code::kInvalid, "unknown argument '" + a + "'");
    }
  }
  return path;
}

Result<Document> LoadConfig(const std::string& conf_dir) {
  const std::string profile = platform::ConfPath(conf_dir, kProfileIni);
  struct stat st {};
  // Tested apart from the load so that a missing profile is reported with its path and the
  // system's reason.
  if (::stat(profile.c_str(), &st) != 0) {
    return Status(Code::kNotFound, profile + ": " + std::strerror(errno));
  }
  return platform::ini::Load(
      {{profile, true}, {platform::ConfPath(conf_dir, kConfigIni), false}, {kLocalConfigIni, false}});
}

// Both sections must be present, even when syslog is switched off. The level is set first and
// holds whether or not a syslog output is added.
Status InitLog(const Document& conf) {
  for (const char* section : {"log", "log.syslog"}) {
    if (auto s = needSection(conf, section); !s.ok()) return s;
  }
  osvik::log::Std().SetLevel(conf.GetInt("log", "level", osvik::log::kDebug));
  if (!conf.GetBool("log.syslog", "enable", false)) return Status::Ok();
  // Read with ReadInt, whose failure is returned, because there is no default facility; this
  // applies only once syslog is enabled.
  auto facility = conf.ReadInt("log.syslog", "facility");
  if (!facility.ok()) return facility.status();
  const std::string tag = conf.GetString("log.syslog", "tag");
  if (tag.empty()) return Status(Code::kInvalid, "no tag defines in syslog");
  // A syslog priority is the facility times 8 plus the severity, so the factor leaves the low
  // three bits free: facility 16 becomes 128.
  auto mux = osvik::log::NewSyslogMux(conf.GetString("log.syslog", "network"), conf.GetString("log.syslog", "addr"),
                                      *facility * 8, tag, conf.GetBool("log.syslog", "async", false),
                                      conf.GetInt("log.syslog", "bufsize", 100));
  // Failing to set up syslog does not stop the zone; it runs on with the outputs it has.
  if (!mux) {
    OSVIK_WARNINGF("Init syslog mux failed\n");
    return Status::Ok();
  }
  osvik::log::Std().AddMuxer(std::move(mux));
  return Status::Ok();
}

// Checks its own sections so that it can be called without initApplication, which has checked them
// already.
Result<service::ZoneSettings> ReadSettings(const Document& conf) {
  for (const char* section : {"global", "api"}) {
    if (auto s = needSection(conf, section); !s.ok()) return s;
  }
  service::ZoneSettings s;
  const std::string mode = conf.GetString("global", "mode", "express");
  // "express" and "saas" select the same mode, and a missing key counts as "express". Any text
  // other than the three names stops start-up instead of falling back to a default.
  if (mode == "express" || mode == "saas") {
    s.mode = transfer::kModeHosted;
  } else if (mode == "enterprise") {
    s.mode = transfer::kModeEnterprise;
  } else {
    return Status(Code::kInvalid, "[mode] invalid mode string: '" + mode + "'");
  }
  // Both authentication switches default to on, so they have to be turned off explicitly; the
  // external hook behind use_exschd defaults to off.
  s.use_manage_center_auth = conf.GetBool("global", "mngcenter_auth", true);
  s.use_node_auth = conf.GetBool("global", "node_auth", true);
  s.use_ex_scheduler = conf.GetBool("global", "use_exschd", false);
  s.zone_key_salt = conf.GetString("global", "zone_key_salt", service::kDefaultZoneKeySalt);
  s.register_secret = conf.GetString("node", "register_secret");
  s.node_token_key_prefix = conf.GetString("node", "token_key_prefix", service::kDefaultNodeTokenKeyPrefix);
  s.trusted_proxies = splitList(conf.GetString("api", "trusted_proxies"));
  for (const auto& proxy : s.trusted_proxies) {
    if (!service::IsIpLiteral(proxy)) {
      return Status(Code::kInvalid, "[api] trusted_proxies: '" + proxy + "' is not an IP address");
    }
  }
  return s;
}

// An empty address is parsed with 80 as the default port; for any other text no default is
// supplied. The prefix added to the error tells the operator which key to correct.
Result<std::pair<std::string, int>> ParseListenAddr(const std::string& addr) {
  auto parsed = platform::ParseListenAddr(addr, addr.empty() ? std::optional<int>(80) : std::nullopt);
  if (!parsed.ok()) return Status(Code::kInvalid, "[api] addr: " + parsed.status().message());
  return parsed;
}

// Returns 2 for a bad command line, 0 after the help text, 1 when configuration, logging or
// listening fails, and otherwise the status of the orderly stop. Failures up to InitLog go to
// standard error, later ones to the log. The code after each OSVIK_FATALF uses the result just
// tested, so it depends on that call not returning.
int Run(int argc, const char* const* argv, const StartupHooks& hooks) {
  OSVIK_INFOF("Start ...\n");
  auto opts = platform::ParseProgramOptions(argc, argv, kDefaultConfDir);
  if (!opts.ok()) {
    std::fprintf(stderr, "%s\n", opts.status().message().c_str());
    return 2;
  }
  if (opts->help) {
    std::printf("usage: zone [--conf-dir DIR] [--exschd-profile FILE]   (defaults %s, %s)\n", kDefaultConfDir,
                kExSchdProfile);
    return 0;
  }
  // Arguments the common parser left over are judged here, before any configuration file is read.
  auto exschd_profile = ExSchdProfileOption(opts->rest);
  if (!exschd_profile.ok()) {
    std::fprintf(stderr, "%s\n", exschd_profile.status().message().c_str());
    return 2;
  }
  auto conf = LoadConfig(opts->conf_dir);
  if (!conf.ok()) {
    std::fprintf(stderr, "%s\n", conf.status().message().c_str());
    return 1;
  }
  if (auto s = InitLog(*conf); !s.ok()) {
    std::fprintf(stderr, "%s\n", s.message().c_str());
    return 1;
  }
  OSVIK_INFOF("Start zone %s\n", kVersion);

  // Declared before services so that it is destroyed after them: the services hold a spawner taken
  // from this object.
  service::BackgroundTasks background;
  auto services = initApplication(*conf, *exschd_profile, hooks, background);
  if (!services.ok()) OSVIK_FATALF("%s\n", services.status().message());
  (*services)->file_deletion->StartRetryLoop();
  auto listen = ParseListenAddr(conf->GetString("api", "addr"));
  if (!listen.ok()) OSVIK_FATALF("%s\n", listen.status().message());
  // The server has a single mode: [api] debug only shows here.
  OSVIK_INFOF("api debug: %t\n", conf->GetBool("api", "debug", false));

  // [api] threads: the server's worker pool; 0 (the default) sizes it for
  // the machine.
  auto threads = platform::http::ReadServerThreads(*conf, "api", "threads", 0);
  if (!threads.ok()) OSVIK_FATALF("%s\n", threads.status().message());
  // [api] max_body_bytes: largest body of the task routes (a package's
  // files); sign_in_max_body_bytes: of the nodes' register and login.
  auto max_body = platform::http::ReadBodyLimit(*conf, "api", "max_body_bytes", platform::http::kRecordBodyBytes);
  if (!max_body.ok()) OSVIK_FATALF("%s\n", max_body.status().message());
  // Kept apart from the server options because it is handed to RegisterRoutes, which applies it to
  // the node sign-in routes.
  auto sign_in_body =
      platform::http::ReadBodyLimit(*conf, "api", "sign_in_max_body_bytes", platform::http::kSmallBodyBytes);
  if (!sign_in_body.ok()) OSVIK_FATALF("%s\n", sign_in_body.status().message());
  auto stop_timeout = platform::http::ReadStopTimeout(*conf, "api", "stop_timeout");
  if (!stop_timeout.ok()) OSVIK_FATALF("%s\n", stop_timeout.status().message());
  // [http]: deadlines and the body budget.
  platform::http::ServerOptions server_opts;
  if (Status s = platform::http::ReadFrontDoorSettings(*conf, "http", &server_opts); !s.ok())
    OSVIK_FATALF("%s\n", s.message());
  // Set after ReadFrontDoorSettings has filled the options, so the [api] values for these two
  // fields are the ones that count.
  server_opts.threads = *threads;
  server_opts.max_body_bytes = *max_body;
  platform::http::Server server(server_opts);
  // Routes must be in place before Start below, and they hold references to the services, which
  // therefore may not be released while the server runs.
  api::RegisterRoutes(server, **services, *sign_in_body);
  OSVIK_INFOF("http run %s threads:%d (0: sized for the machine)\n", conf->GetString("api", "addr"), *threads);
  // SIGTERM from here on: no new request; those taken are answered, the
  // task states taken are delivered to their deployments and the calls to
  // nodes end, then the pools close.
  platform::OrderlyStop stop(*stop_timeout, osvik::log::StopLog());
  auto port = server.Start(listen->first, listen->second);
  // A failed start returns without running the stop steps; the local objects are then released in
  // reverse order of declaration.
  if (!port.ok()) {
    OSVIK_ERRORF("%s\n", port.status().message());
    return 1;
  }
  // Logs the port Start returned, not the one from the configuration.
  OSVIK_INFOF("http listening on %s:%d\n", listen->first, *port);
  stop.Watch("http", [&server] { return server.Wait(); });
  // First of the stop steps, so that no request can hand new work to the background while the next
  // step waits for it to finish.
  stop.Then("listener: the requests taken are answered", [&](auto) { server.Stop(); });
  // Stops the retry loop started above before waiting, and then waits no longer than the deadline
  // it is given.
  stop.Then("background: task states to the deployments, calls to nodes", [&](auto deadline) {
    (*services)->file_deletion->Stop();
    if (!background.WaitIdleUntil(deadline)) {
      // They still use the services: nothing may be released under them.
      stop.GiveUp(std::to_string(background.running()) + " background tasks still under way");
    }
  });
  // Last, because both request handlers and background tasks use the database and Redis through
  // the services. The reset empties the owning pointer inside the result, so services must not be
  // dereferenced afterwards.
  stop.Then("pools: database and Redis", [&](auto) { services->reset(); });
  const int status = stop.Run(1);
  // Flushed after the stop steps so that the lines they logged are written before the process
  // ends.
  osvik::log::Std().Flush();
  return status;
}

}  // namespace zone::app
