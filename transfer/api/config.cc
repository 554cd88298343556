// Reading the transfer program's INI files and sections.
#include "transfer/api/config.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "mirel/utils/db/mysql.h"
#include "platform/base/conf_dir.h"
#include "platform/base/listen_addr.h"
#include "platform/http/front_door_setting.h"
#include "platform/http/stop_setting.h"
#include "platform/http/threads_setting.h"
#include "transfer/models/settings_loader.h"

namespace transfer::api {

using platform::Code;
using platform::Result;
using platform::Status;
using platform::ini::Document;

// The stat comes before the load so that the error can carry the system's own text. Any stat
// failure, a denied directory as much as a missing file, is returned as kNotFound.
Result<Document> LoadConfig(const std::string& conf_dir) {
  const std::string profile = platform::ConfPath(conf_dir, "profile.ini");
  struct stat st {};
  if (::stat(profile.c_str(), &st) != 0) {
    return Status(Code::kNotFound, std::string(std::strerror(errno)) + ": " + profile);
  }
  // The order of this list is the order of precedence: ./config.ini overrides the one in
  // `conf_dir`, which overrides profile.ini.
  return platform::ini::Load(
      {{profile, true}, {platform::ConfPath(conf_dir, "config.ini"), false}, {"./config.ini", false}});
}

Status RequireSection(const Document& doc, const std::string& name) {
  if (doc.HasSection(name)) return Status::Ok();
  return Status(Code::kNotFound, "section '" + name + "' does not exist");
}

// Stops at the first problem, so a document with several faults reports only the earliest in
// reading order. Strings such as the Redis URL and the [db] source are not checked here; an absent
// key does not fail the read.
Result<ServiceConfig> ReadServiceConfig(const Document& doc) {
  ServiceConfig c;
  if (Status s = RequireSection(doc, "global"); !s.ok()) return s;
  auto core = models::ReadSettings(doc);  // mode, quota_check, [rpc] keys
  if (!core.ok()) return core.status();
  c.core = std::move(*core);
  c.use_zone_auth = doc.GetBool("global", "zone_auth", true);
  ScheduleSettings& sch = c.schedules;
  // These fallbacks repeat the initial values in ScheduleSettings, so a changed default has to be
  // changed in both places.
  sch.pkg_expires_check_interval = doc.GetInt("global", "pkg_expires_check_interval", 300);
  sch.pkg_delete_expires_check_interval = doc.GetInt("global", "pkg_delete_expires_check_interval", 1800);
  sch.pkg_delete_use_archive = doc.GetBool("global", "pkg_delete_use_archive", true);
  sch.task_expires_check_interval = doc.GetInt("global", "task_expires_check_interval", 60);

  if (Status s = RequireSection(doc, "redis"); !s.ok()) return s;
  c.redis_url = doc.GetString("redis", "url");

  if (Status s = RequireSection(doc, "db"); !s.ok()) return s;
  c.db.driver = doc.GetString("db", "driver");
  c.db.source = doc.GetString("db", "source");
  c.db.show_sql = doc.GetBool("db", "show_sql", false);
  c.db.utc = doc.GetBool("db", "utc", false);
  c.db.use_cache = doc.GetBool("db", "use_cache", false);

  // The [rpc] keys were already taken by ReadSettings above; this only insists that the section is
  // there.
  if (Status s = RequireSection(doc, "rpc"); !s.ok()) return s;

  if (Status s = RequireSection(doc, "api"); !s.ok()) return s;
  c.api.addr = doc.GetString("api", "addr");
  c.api.internal_addr = doc.GetString("api", "internal_addr", kDefaultInternalAddr);
  c.api.show_req = doc.GetBool("api", "show_req", false);
  c.api.show_rsp = doc.GetBool("api", "show_rsp", false);
  c.api.debug = doc.GetBool("api", "debug", false);
  // The member's initial value is passed in as the default, so for this and the similar [api]
  // settings below the header alone decides it. A rejected value ends the read with the helper's
  // status.
  auto threads = platform::http::ReadServerThreads(doc, "api", "threads", c.api.threads);
  if (!threads.ok()) return threads.status();
  c.api.threads = *threads;
  auto internal_threads = platform::http::ReadServerThreads(doc, "api", "internal_threads", c.api.internal_threads);
  if (!internal_threads.ok()) return internal_threads.status();
  c.api.internal_threads = *internal_threads;
  c.api.max_pending_reports = doc.GetInt64("api", "max_pending_reports", c.api.max_pending_reports);
  c.api.max_pending_report_age = doc.GetInt("api", "max_pending_report_age", c.api.max_pending_report_age);
  auto max_body = platform::http::ReadBodyLimit(doc, "api", "max_body_bytes", c.api.max_body_bytes);
  if (!max_body.ok()) return max_body.status();
  c.api.max_body_bytes = *max_body;
  auto stop_timeout = platform::http::ReadStopTimeout(doc, "api", "stop_timeout");
  if (!stop_timeout.ok()) return stop_timeout.status();
  c.api.stop_timeout = *stop_timeout;
  // [http] has no RequireSection check here, unlike the other sections. Its values are written
  // straight into front_door.
  if (Status s = platform::http::ReadFrontDoorSettings(doc, "http", &c.api.front_door); !s.ok()) return s;
  return c;
}

Result<std::pair<std::string, int>> ParseListenAddr(const std::string& addr, int default_port) {
  return platform::ParseListenAddr(addr, default_port);
}

// Turns the [db] settings into a pool configuration. A MySQL source is parsed, while a SQLite
// source is used unchanged as the file path. show_sql and use_cache are not carried over.
Result<platform::db::Config> DbConfig(const DbSettings& db) {
  platform::db::Config cfg;
  if (db.driver == "mysql") {
    auto parsed = mirel::db::ParseDsn(db.source);
    if (!parsed.ok()) return parsed.status();
    // This replaces the whole of `cfg`, so the driver name, the time zone switch and the pool
    // limits must be set after it or they would be lost.
    cfg = std::move(*parsed);
    cfg.driver = "mysql";
  } else if (db.driver == "sqlite3") {
    cfg.driver = "sqlite3";
    cfg.sqlite_path = db.source;
  } else {
    return Status(Code::kInvalid, "sql: unknown driver \"" + db.driver + "\"");
  }
  cfg.utc = db.utc;
  cfg.max_open = 200;
  cfg.max_idle = 20;
  return cfg;
}

std::string RedactDbSource(const std::string& source) {
  // Searching for the last '@' and the first ':' hides a password that itself contains '@':
  // "u:a@b@tcp(h:1)/d" becomes "u:***@tcp(h:1)/d".
  size_t at = source.rfind('@');
  size_t colon = source.find(':');
  // With no '@', no ':', or the first ':' after the '@', as in "u@tcp(h:1)/d", there is no
  // password in the expected place and the text is returned unchanged. A SQLite path usually ends
  // here too.
  if (at == std::string::npos || colon == std::string::npos || colon > at) return source;
  return source.substr(0, colon + 1) + "***" + source.substr(at);
}

}  // namespace transfer::api
