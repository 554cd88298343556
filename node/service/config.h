// The node's configuration: the three INI files merged in order, and the
// typed settings of each section with the checks start-up applies.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/http/body_limit_setting.h"
#include "platform/http/server.h"
#include "platform/http/stop_setting.h"
#include "platform/ini/ini.h"

namespace node::service {

inline constexpr char kVersion[] = "1.0.0";
inline constexpr char kDefaultConfDir[] = "/opt/tovan/zerin3/node";
inline constexpr char kProfileFile[] = "profile.ini";
inline constexpr char kConfigFile[] = "config.ini";
inline constexpr char kConfigSepSymbol = ',';
inline constexpr int kDefaultApiPort = 9008;

inline constexpr char kTypeCommon[] = "common";
inline constexpr char kTypeAws[] = "aws";

// <conf_dir>/profile.ini (must exist: "<path>: <system error>"), then
// ./profile.ini and <conf_dir>/config.ini when present, later keys winning.
[[nodiscard]] platform::Result<platform::ini::Document> LoadNodeConfig(const std::string& conf_dir);

// [log] level and [log.syslog]: sets the default logger's level and adds a
// syslog output when enabled. Fails, before changing anything, on a
// missing section, a facility that is not a number or an empty tag ("no tag
// defines in syslog"). A syslog output that cannot be made is logged ("Init
// syslog mux failed") at level 4 and left out.
[[nodiscard]] platform::Status SetupLogging(const platform::ini::Document& doc);

// A size text: a decimal number, optionally followed by one of k, m, g, t, p
// (any case; powers of 1024) as its last character. Anything else gives 0.
uint64_t ConfigGetSize(std::string_view text);

// A data source with the password of "user:password@..." or of
// "password=..." replaced by "***", for logs.
std::string MaskDataSource(std::string_view source);

struct GlobalSettings {
  std::string type = kTypeCommon;  // "common" or "aws"
  std::string zone_url;
  bool auto_iptables = true;
};
// [global]: "empty zone url"; a type other than "common" and "aws" is refused.
[[nodiscard]] platform::Result<GlobalSettings> ReadGlobal(const platform::ini::Document& doc);

struct AccountSettings {
  std::string node_id;  // empty: not registered yet
  std::string password;
  std::string register_secret;  // the zone's registration secret
};
// [account]: required for type "common", which reads all three keys; type
// "aws" reads register_secret only (from the section when present).
[[nodiscard]] platform::Result<AccountSettings> ReadAccount(const platform::ini::Document& doc,
                                                            const std::string& type);

struct DbSettings {
  std::string driver;  // "sqlite3"
  std::string source;  // the database file
  bool show_sql = false;
  bool utc = false;
  bool use_cache = false;
};
// [db]: driver must be "sqlite3" and source set.
[[nodiscard]] platform::Result<DbSettings> ReadDb(const platform::ini::Document& doc);

struct PortRange {
  uint16_t low = 0;
  uint16_t high = 0;
};
struct KestoSettings {
  PortRange udp;      // port_range
  PortRange tcp;      // tcp_port_range
  int log_level = 0;  // 0..4; other values become 3
  // check_client_ip (default on): a task's connections are admitted only
  // from the client address its request carries. Off for deployments whose
  // clients reach the transfer service and the node from different addresses.
  bool check_client_ip = true;
};
// [kesto]: each range is two port numbers 1..65535 with low < high (more
// items are ignored); else "Invalid port range: %q\n" / "Invalid tcp port
// range: %q\n". Logs "kesto port range: %d - %d" and "kesto tcp port range:
// %d - %d" at level 6.
[[nodiscard]] platform::Result<KestoSettings> ReadKesto(const platform::ini::Document& doc);
// One range value as ReadKesto checks it; `label` is "port range" or "tcp
// port range".
[[nodiscard]] platform::Result<PortRange> ParsePortRange(const std::string& value, const std::string& label);

struct StorageEntrySpec {
  std::string name;  // the section
  std::string type;  // "fs", "nas" or "s3"
  std::string mnt_path;
  std::string cache_path;            // "s3" only
  std::optional<uint64_t> reserved;  // "fs"/"nas": reserved_size when the key is present
};
struct StorageSettings {
  uint64_t default_reserved = 0;  // bytes
  std::vector<StorageEntrySpec> entries;
};
// [storage] ("No storage section in config" when missing) and the entry
// sections it lists, in order. A missing section ("Storage section '%s' not
// found") or an unknown type ("Unknow storage type '%s' in entry '%s'") is
// logged at level 4 and skipped; a missing mnt_path or cache_path fails.
// Logs the default reserve at level 6.
[[nodiscard]] platform::Result<StorageSettings> ReadStorage(const platform::ini::Document& doc);

struct ApiSettings {
  std::string host = "0.0.0.0";
  int port = kDefaultApiPort;
  bool debug = false;
  int threads = 0;  // the server's worker pool; 0: sized for the machine
  // Largest request body ([api] max_body_bytes): above the task of the
  // largest package a zone may send.
  size_t max_body_bytes = platform::http::kRecordBodyBytes;
  // How long a stop on SIGTERM may take to answer the requests taken and
  // have the running tasks stopped and their states reported ([api]
  // stop_timeout, seconds 1..3600).
  std::chrono::milliseconds stop_timeout{platform::http::kDefaultStopSeconds * 1000};
  // Deadlines and the body budget, from [http] (the keys of
  // platform/http/front_door_setting.h).
  platform::http::ServerOptions front_door;
};
// [api]: addr as "host:port", ":port", "host" or "[v6]:port"; the port
// defaults to 9008, the host to every address. threads: 0..4096;
// stop_timeout: 1..3600; anything else is kInvalid. Also reads [http],
// which may be absent.
[[nodiscard]] platform::Result<ApiSettings> ReadApi(const platform::ini::Document& doc);

// Writes node_id and password into section [account] of the file (mode
// 0600), keeping everything else in it; a missing file counts as empty.
[[nodiscard]] platform::Status SaveAccount(const std::string& config_path, const std::string& node_id,
                                           const std::string& password);

}  // namespace node::service
