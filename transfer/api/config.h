// The transfer program's configuration: which INI files it reads from its
// configuration directory, the sections it requires, and the typed settings
// of every section, read once at start-up and never changed afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/base/result.h"
#include "platform/db/db.h"
#include "platform/http/body_limit_setting.h"
#include "platform/http/server.h"
#include "platform/ini/ini.h"
#include "transfer/msg/settings.h"

namespace transfer::api {

inline constexpr char kVersion[] = "1.0.0";
// --conf-dir default: it holds profile.ini (required) and config.ini.
inline constexpr char kDefaultConfDir[] = "/opt/tovan/zerin3/transfer";
// [api] internal_addr default: the internal group answers on loopback only.
inline constexpr char kDefaultInternalAddr[] = "127.0.0.1:8081";
inline constexpr int kDefaultInternalPort = 8081;

struct ScheduleSettings {
  int pkg_expires_check_interval = 300;          // seconds; < 1: off
  int pkg_delete_expires_check_interval = 1800;  // seconds; < 1: off, with a warning
  bool pkg_delete_use_archive = true;
  int task_expires_check_interval = 60;  // seconds; < 1: off
};

struct DbSettings {
  std::string driver;  // "mysql" or "sqlite3"
  std::string source;  // data-source text; may hold a password, never logged as is
  bool show_sql = false;
  bool utc = false;
  bool use_cache = false;
};

struct ApiSettings {
  std::string addr;           // public listener; "" is every interface, port 80
  std::string internal_addr;  // listener of /transfer_private/api/v1
  bool show_req = false;      // log raw request bodies of mode-1 bindings
  bool show_rsp = false;      // log the head of every answer
  bool debug = false;
  // Worker threads of each listener ([api] threads and internal_threads);
  // 0 sizes the pool for the machine. The public listener's handlers wait
  // on the database, Redis and the zones, hence its large default.
  int threads = 128;
  int internal_threads = 16;
  // The task states stored and not yet applied are bounded: past either
  // bound the callback answers 503 and the zone sends them again later
  // ([api] max_pending_reports, max_pending_report_age in seconds; 0 or
  // below: no bound).
  int64_t max_pending_reports = 20000;
  int max_pending_report_age = 30;
  // Largest request body of either listener ([api] max_body_bytes): above
  // the largest package a client may create.
  size_t max_body_bytes = platform::http::kRecordBodyBytes;
  // How long a stop on SIGTERM may take to answer the requests taken and
  // apply the task reports stored ([api] stop_timeout, seconds).
  std::chrono::milliseconds stop_timeout{30000};
  // Deadlines and the body budget of both listeners, from [http] (the keys
  // of platform/http/front_door_setting.h); they share the one budget.
  platform::http::ServerOptions front_door;
};

// Everything the sections [global], [redis], [db], [rpc], [api] and [http]
// say.
struct ServiceConfig {
  Settings core;  // mode, quota check, management switch and URL, zone key prefix
  bool use_zone_auth = true;
  ScheduleSettings schedules;
  std::string redis_url;
  DbSettings db;
  ApiSettings api;
};

// Reads <conf_dir>/profile.ini, which must exist ("<system error text>:
// <path>" otherwise), then <conf_dir>/config.ini and ./config.ini when they
// exist, later keys over earlier ones. A file that does not parse fails.
[[nodiscard]] platform::Result<platform::ini::Document> LoadConfig(const std::string& conf_dir);

// kNotFound "section '<name>' does not exist" unless the merged document
// has the section (an empty one counts).
[[nodiscard]] platform::Status RequireSection(const platform::ini::Document& doc, const std::string& name);

// The sections [global], [redis], [db], [rpc] and [api], each required, read
// with the defaults of the service. kInvalid for a mode other than "saas",
// "express" or "enterprise", or a thread count that is not 0..4096.
[[nodiscard]] platform::Result<ServiceConfig> ReadServiceConfig(const platform::ini::Document& doc);

// Host and port of a listen address: "" is every interface at
// `default_port`, "host" that host at `default_port`, "host:port", ":port"
// and "[v6]:port" as written. kInvalid for a port that is not 0..65535.
[[nodiscard]] platform::Result<std::pair<std::string, int>> ParseListenAddr(const std::string& addr, int default_port);

// The pool configuration of [db]: 200 open and 20 idle connections, the
// time zone switch, and the driver's own source format (a MySQL data-source
// text, or a SQLite file's path). kInvalid for another driver.
[[nodiscard]] platform::Result<platform::db::Config> DbConfig(const DbSettings& db);

// The source with the password of "user:password@..." replaced by "***".
std::string RedactDbSource(const std::string& source);

}  // namespace transfer::api
