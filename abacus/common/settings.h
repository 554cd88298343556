// The service's profile: where it lies, and the sections read from it.
// Each reader fails with the message the start-up logs.
#pragma once

#include <string>
#include <utility>

#include "platform/base/result.h"
#include "platform/http/body_limit_setting.h"
#include "platform/http/server.h"
#include "platform/ini/ini.h"

namespace abacus {

// Default of --conf-dir; the profile is config/profile.ini below it.
inline constexpr const char* kDefaultConfDir = "/opt/tovan/zerin3/abacus";
std::string ProfilePath(const std::string& conf_dir);

// The Redis database of the cache, whatever the URL names.
inline constexpr int kCacheDb = 4;
// Port of [http] internal_addr when it names none (or is absent).
inline constexpr int kDefaultInternalPort = 8091;

// [abacus]
struct AbacusSettings {
  bool auth_mode = true;
  std::string log_file;
};

// [db_log], [db_report], [db_user] and [redis] are read with mirel's
// readers (mirel/utils/profile_sections.h).

// [http]
struct HttpSettings {
  std::string addr;
  bool show_req = false;
  bool show_rsp = false;
  int web_loglevel = 6;  // syslog numbering: lines about the listeners at or below it are written
  bool web_enable_https = false;
  bool web_graceful = false;  // read; the listener has no socket hand-over
  std::string web_https_addr;
  int web_https_port = 0;
  std::string web_https_certfile;
  std::string web_https_keyfile;
  // Listener of the internal routes; loopback unless set.
  std::string internal_addr = "127.0.0.1:" + std::to_string(kDefaultInternalPort);
  // The largest request body of either listener (max_body_bytes); the
  // routes read none, so a longer one is answered 413 before it is read.
  size_t max_body_bytes = platform::http::kSmallBodyBytes;
  // Deadlines and the body budget of both listeners (the keys of
  // platform/http/front_door_setting.h); they share the one budget.
  platform::http::ServerOptions front_door;
};

// [url]
struct UrlSettings {
  std::string get_project_list;
  std::string get_unfinished_task_traffic;
  std::string auth_zerin;
};

// kNotFound "section [abacus] not found".
[[nodiscard]] platform::Result<AbacusSettings> ReadAbacusSettings(const platform::ini::Document& doc);
// kNotFound "section [http] not found"; kInvalid "Http addr can't be empty!".
[[nodiscard]] platform::Result<HttpSettings> ReadHttpSettings(const platform::ini::Document& doc);
// kNotFound "section [url] not found"; kInvalid "<NAME> 未定义" for the
// first empty key in the order get_project_list, get_unfinished_task_traffic,
// auth_zerin.
[[nodiscard]] platform::Result<UrlSettings> ReadUrlSettings(const platform::ini::Document& doc);

// "host:port" with the host possibly empty (every interface, "0.0.0.0");
// a text without ":" is a host with `default_port`. kInvalid for a port
// that is not a number in 0..65535.
[[nodiscard]] platform::Result<std::pair<std::string, int>> SplitListenAddr(const std::string& addr, int default_port);

}  // namespace abacus
