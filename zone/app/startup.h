// Start-up of the zone program: configuration files, logging, Redis, the
// zone database and its tables, switches, the zone's identity, the known
// transfer deployments, then the HTTP API until SIGTERM or SIGINT, or until
// the server fails.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/ini/ini.h"
#include "zone/service/services.h"

namespace zone::app {

inline constexpr char kVersion[] = "1.0.0";
// --conf-dir default; it holds profile.ini (required) and config.ini.
inline constexpr char kDefaultConfDir[] = "/opt/tovan/zerin3/zone";
// --exschd-profile default: the external scheduler's profile, read only
// when [global] use_exschd is on.
inline constexpr char kExSchdProfile[] = "/opt/tovan/zerin_saas/zone/exschd.ini";

// The --exschd-profile FILE (or --exschd-profile=FILE) among the arguments
// left after --conf-dir, or kExSchdProfile. kInvalid for a missing file
// name or any other argument.
[[nodiscard]] platform::Result<std::string> ExSchdProfileOption(const std::vector<std::string>& args);

// Reads <conf_dir>/profile.ini (required: "<path>: <system error>" when
// missing), then <conf_dir>/config.ini and ./config.ini when present, later
// keys over earlier ones. A file that does not parse fails.
[[nodiscard]] platform::Result<platform::ini::Document> LoadConfig(const std::string& conf_dir);

// Sets the default logger's level from [log] level and adds a syslog output
// when [log.syslog] enable is set. Fails for a missing section, a facility
// that is not a number or an empty tag; a syslog that cannot be reached is
// only a warning.
[[nodiscard]] platform::Status InitLog(const platform::ini::Document& conf);

// The switches and settings of [global], [node] and [api]. Fails for a
// missing [global] or [api] section or an invalid mode string.
[[nodiscard]] platform::Result<service::ZoneSettings> ReadSettings(const platform::ini::Document& conf);

// Host and port of [api] addr: "" is port 80 on every interface, ":p" port
// p on every interface, "[v6]:p" an IPv6 host.
[[nodiscard]] platform::Result<std::pair<std::string, int>> ParseListenAddr(const std::string& addr);

// What later modules plug into start-up.
struct StartupHooks {
  // Starts the external node scheduler from its profile when [global]
  // use_exschd is set; false stops start-up. Unset: start-up fails when the
  // switch is on.
  std::function<bool(const std::string& profile, service::Services& services)> start_ex_scheduler;
};

// The whole program; returns the process's exit status. Start-up failures
// after logging is set up end the process with status 1 through the
// logger's fatal line. SIGTERM or SIGINT stops in order within [api]
// stop_timeout: the listener takes no new request and answers those taken,
// the background work under way (task states forwarded, calls to nodes)
// ends, the pools close; then 0. A stop that overruns its bound exits with
// 1 at once, as does a listener that fails on its own (after the same
// steps).
int Run(int argc, const char* const* argv, const StartupHooks& hooks = {});

}  // namespace zone::app
