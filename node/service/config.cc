// Loading the node's INI files and reading each section.
#include "node/service/config.h"

#include <cctype>
#include <charconv>

#include "osvik/utils/log/format.h"
#include "osvik/utils/log/log.h"
#include "osvik/utils/log/setup.h"
#include "platform/base/conf_dir.h"
#include "platform/http/front_door_setting.h"
#include "platform/http/threads_setting.h"

namespace node::service {

namespace ini = platform::ini;
using platform::Code;
using platform::Status;

namespace {

// Turns the node's INI files into one document and reads it section by section into settings
// structs. LoadNodeConfig makes the document, which SetupLogging and the Read functions take as an
// argument; no state is kept between calls. ReadAccount also needs the node type, so ReadGlobal
// comes before it. A missing required section gives kNotFound and a refused value kInvalid, while
// some lesser faults are logged and passed over. SaveAccount goes the other way and writes
// credentials back to a file.
Status requireSection(const ini::Document& doc, const std::string& section) {
  if (doc.HasSection(section)) return Status::Ok();
  return Status(Code::kNotFound, "section [" + section + "] not found in config");
}

// Returns a view into the caller's text, so the result must not outlive it; splitList copies each
// item into a string.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The items of a list value, blanks around each removed, empty ones dropped.
std::vector<std::string> splitList(std::string_view value) {
  std::vector<std::string> out;
  size_t i = 0;
  // The bound includes value.size(), so text ending in a separator yields one more item, which is
  // empty and dropped. After the last item i is size + 1, which ends the loop.
  while (i <= value.size()) {
    size_t j = value.find(kConfigSepSymbol, i);
    if (j == std::string_view::npos) j = value.size();
    std::string_view item = trim(value.substr(i, j - i));
    if (!item.empty()) out.emplace_back(item);
    i = j + 1;
  }
  return out;
}

// A decimal number without sign, whole text; nullopt otherwise.
std::optional<uint64_t> parseUnsigned(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Both checks are needed: ec catches text without a leading digit and numbers beyond 64 bits,
  // end catches trailing characters, as in "12x".
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

// Names the profile in the configuration directory, the profile in the working directory and then
// the config file, each with its own flag for ini::Load.
platform::Result<ini::Document> LoadNodeConfig(const std::string& conf_dir) {
  return ini::Load({{platform::ConfPath(conf_dir, kProfileFile), true},
                    {std::string("./") + kProfileFile, false},
                    {platform::ConfPath(conf_dir, kConfigFile), false}});
}

Status SetupLogging(const ini::Document& doc) {
  auto settings = osvik::log::ReadLogSettings(doc);
  if (!settings.ok()) return settings.status();
  // Settings that cannot be read fail the call, but a failure to apply them only leaves a warning
  // and start-up goes on.
  if (!osvik::log::ApplyLogSettings(*settings).ok()) OSVIK_WARNING("Init syslog mux failed\n");
  return Status::Ok();
}

// Reads a byte count with an optional one-letter suffix in either case, in powers of 1024: "2G" is
// lowered to "2g", loses its suffix with power 3 and gives 2 * 1024^3 = 2147483648. Malformed text
// gives 0, so callers cannot tell it from a written zero.
uint64_t ConfigGetSize(std::string_view text) {
  if (text.empty()) return 0;
  std::string s(text);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static constexpr char kSuffixes[] = "kmgtp";
  int power = 0;
  for (int i = 0; i < 5; ++i) {
    size_t at = s.find(kSuffixes[i]);
    if (at == std::string::npos) continue;
    // The suffix must be the last character: "10kb" has its "k" at index 2 of 4 and gives 0.
    if (at != s.size() - 1) return 0;
    s.pop_back();
    power = i + 1;
    break;
  }
  auto n = parseUnsigned(s);
  if (!n) return 0;
  uint64_t v = *n;
  for (int i = 0; i < power; ++i) v *= 1024;  // wraps in 64 bits, as the count is computed
  return v;
}

std::string MaskDataSource(std::string_view source) {
  // Works on a copy, so the caller's source stays usable for opening the database.
  std::string s(source);
  // user:password@host...
  if (size_t at = s.rfind('@'); at != std::string::npos) {
    size_t start = s.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    size_t colon = s.find(':', start);
    if (colon != std::string::npos && colon < at) s.replace(colon + 1, at - colon - 1, "***");
  }
  // password=...;  (key-value sources)
  for (const char* key : {"password=", "pwd=", "_auth_pass="}) {
    size_t pos = 0;
    while ((pos = s.find(key, pos)) != std::string::npos) {
      size_t v = pos + std::char_traits<char>::length(key);
      // The value runs to the next "&", ";" or space, or to the end of the text: "pwd=ab;x=1"
      // becomes "pwd=***;x=1".
      size_t end = s.find_first_of("&; ", v);
      if (end == std::string::npos) end = s.size();
      s.replace(v, end - v, "***");
      // Continues behind the three stars, so each pass moves forward and later occurrences of the
      // key are masked too.
      pos = v + 3;
    }
  }
  return s;
}

platform::Result<GlobalSettings> ReadGlobal(const ini::Document& doc) {
  if (auto st = requireSection(doc, "global"); !st.ok()) return st;
  GlobalSettings g;
  g.type = doc.GetString("global", "type", kTypeCommon);
  // An unknown type is refused here because ReadAccount treats whatever is not kTypeCommon as
  // needing no [account] section.
  if (g.type != kTypeCommon && g.type != kTypeAws) {
    return Status(Code::kInvalid, "unknown node type '" + g.type + "'");
  }
  g.zone_url = doc.GetString("global", "zone_url");
  if (g.zone_url.empty()) return Status(Code::kInvalid, "empty zone url");
  while (!g.zone_url.empty() && g.zone_url.back() == '/') g.zone_url.pop_back();
  g.auto_iptables = doc.GetBool("global", "auto_iptables", true);
  return g;
}

platform::Result<AccountSettings> ReadAccount(const ini::Document& doc, const std::string& type) {
  AccountSettings a;
  // Only the common type must have the section with its node id and password; for another type
  // both keep their initial values. The register secret is read either way.
  if (type == kTypeCommon) {
    if (auto st = requireSection(doc, "account"); !st.ok()) return st;
    a.node_id = doc.GetString("account", "node_id");
    a.password = doc.GetString("account", "password");
  }
  a.register_secret = doc.GetString("account", "register_secret");
  return a;
}

platform::Result<DbSettings> ReadDb(const ini::Document& doc) {
  if (auto st = requireSection(doc, "db"); !st.ok()) return st;
  DbSettings d;
  d.driver = doc.GetString("db", "driver");
  d.source = doc.GetString("db", "source");
  d.show_sql = doc.GetBool("db", "show_sql", false);
  d.utc = doc.GetBool("db", "utc", false);
  d.use_cache = doc.GetBool("db", "use_cache", false);
  // Only the exact text "sqlite3" passes, so a missing driver key is refused as well.
  if (d.driver != "sqlite3") return Status(Code::kInvalid, "unsupported db driver '" + d.driver + "'");
  if (d.source.empty()) return Status(Code::kInvalid, "empty db source");
  return d;
}

platform::Result<PortRange> ParsePortRange(const std::string& value, const std::string& label) {
  // Generic because it shows either the raw text or, when only the order is wrong, the parsed
  // numbers.
  auto invalid = [&](const auto& shown) {
    return Status(Code::kInvalid, osvik::log::Sprintf("Invalid %s: %q\n", label, shown));
  };
  std::vector<std::string> items = splitList(value);
  // Items after the second are ignored.
  if (items.size() < 2) return invalid(value);
  std::vector<int> ports;
  for (size_t i = 0; i < 2; ++i) {
    auto n = parseUnsigned(items[i]);
    if (!n || *n == 0 || *n > 65535) return invalid(value);
    ports.push_back(static_cast<int>(*n));
  }
  // The low port must be strictly below the high one: 20000 and 30000 pass, while 20000 twice is
  // refused, so a range holds at least two ports.
  if (ports[0] >= ports[1]) return invalid(ports);
  return PortRange{static_cast<uint16_t>(ports[0]), static_cast<uint16_t>(ports[1])};
}

platform::Result<KestoSettings> ReadKesto(const ini::Document& doc) {
  if (auto st = requireSection(doc, "kesto"); !st.ok()) return st;
  KestoSettings k;
  // The UDP range is under the plain key "port_range"; only the TCP key names its protocol. Both
  // are required, since an empty value has fewer than two items.
  auto udp = ParsePortRange(doc.GetString("kesto", "port_range"), "port range");
  if (!udp.ok()) return udp.status();
  k.udp = *udp;
  OSVIK_INFOF("kesto port range: %d - %d", k.udp.low, k.udp.high);
  auto tcp = ParsePortRange(doc.GetString("kesto", "tcp_port_range"), "tcp port range");
  if (!tcp.ok()) return tcp.status();
  k.tcp = *tcp;
  OSVIK_INFOF("kesto tcp port range: %d - %d", k.tcp.low, k.tcp.high);
  k.log_level = doc.GetInt("kesto", "log_level", 0);
  // A level outside 0 to 4 is replaced, not refused: 7 and -1 both become 3, while a missing key
  // gives 0.
  if (k.log_level < 0 || k.log_level > 4) k.log_level = 3;
  k.check_client_ip = doc.GetBool("kesto", "check_client_ip", true);
  if (!k.check_client_ip) OSVIK_WARNINGF("kesto check_client_ip off: task connections are taken from any address");
  return k;
}

platform::Result<StorageSettings> ReadStorage(const ini::Document& doc) {
  if (!doc.HasSection("storage")) return Status(Code::kNotFound, "No storage section in config");
  StorageSettings s;
  s.default_reserved = ConfigGetSize(doc.GetString("storage", "default_reserved_size"));
  // Covers a missing key, a malformed size and a written 0 alike; the fallback is 10485760 bytes,
  // logged as 10.00 MB.
  if (s.default_reserved == 0) s.default_reserved = 10 * 1024 * 1024;
  OSVIK_INFOF("Default storage reserved size is: %.2f MB", double(s.default_reserved) / (1024.0 * 1024.0));
  for (const std::string& name : splitList(doc.GetString("storage", "entries"))) {
    if (!doc.HasSection(name)) {
      OSVIK_WARNINGF("Storage section '%s' not found", name);
      // A listed name without a section, like an unknown type below, costs only that entry. A
      // known type without its required path fails the whole read.
      continue;
    }
    StorageEntrySpec e;
    e.name = name;
    e.type = doc.GetString(name, "type");
    e.mnt_path = doc.GetString(name, "mnt_path");
    if (e.type == "fs" || e.type == "nas") {
      if (e.mnt_path.empty()) {
        return Status(Code::kInvalid, std::string(e.type == "fs" ? "FS" : "Nas") + " storage entry " + name +
                                          " should define 'mnt_path'");
      }
      // Set only when the key is present, so an entry without it keeps the initial value of the
      // spec.
      if (doc.HasKey(name, "reserved_size")) e.reserved = ConfigGetSize(doc.GetString(name, "reserved_size"));
    } else if (e.type == "s3") {
      if (e.mnt_path.empty()) return Status(Code::kInvalid, "S3 storage entry " + name + " should define 'mnt_path'");
      e.cache_path = doc.GetString(name, "cache_path");
      if (e.cache_path.empty()) {
        return Status(Code::kInvalid, "S3 storage entry " + name + " should define 'cache_path'");
      }
    } else {
      OSVIK_WARNINGF("Unknow storage type '%s' in entry '%s'", e.type, name);
      continue;
    }
    s.entries.push_back(std::move(e));
  }
  return s;
}

platform::Result<ApiSettings> ReadApi(const ini::Document& doc) {
  if (auto st = requireSection(doc, "api"); !st.ok()) return st;
  ApiSettings a;
  a.debug = doc.GetBool("api", "debug", false);
  // The struct's initial value goes in as an argument, and the result replaces it only after the
  // check for an error.
  auto threads = platform::http::ReadServerThreads(doc, "api", "threads", a.threads);
  if (!threads.ok()) return threads.status();
  a.threads = *threads;
  auto max_body = platform::http::ReadBodyLimit(doc, "api", "max_body_bytes", a.max_body_bytes);
  if (!max_body.ok()) return max_body.status();
  a.max_body_bytes = *max_body;
  auto stop_timeout = platform::http::ReadStopTimeout(doc, "api", "stop_timeout");
  if (!stop_timeout.ok()) return stop_timeout.status();
  a.stop_timeout = *stop_timeout;
  if (Status st = platform::http::ReadFrontDoorSettings(doc, "http", &a.front_door); !st.ok()) return st;
  std::string addr = doc.GetString("api", "addr");
  // Returning here keeps the initial host and port, and it must come before the call to front(),
  // which needs a non-empty string.
  if (addr.empty()) return a;
  std::string host = addr, port;
  if (addr.front() == '[') {
    // Brackets keep the colons of an IPv6 host apart from the one before the port: "[h]:80" has
    // close at 2, host "h" and rest ":80", so the port is "80". Without a port, rest is empty.
    size_t close = addr.find(']');
    if (close == std::string::npos) return Status(Code::kInvalid, "invalid api addr '" + addr + "'");
    host = addr.substr(1, close - 1);
    std::string rest = addr.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return Status(Code::kInvalid, "invalid api addr '" + addr + "'");
      port = rest.substr(1);
    }
  } else if (size_t colon = addr.rfind(':'); colon != std::string::npos) {
    // "localhost:8080" splits at index 9; ":8080" gives an empty host, which leaves the initial
    // one in place.
    host = addr.substr(0, colon);
    port = addr.substr(colon + 1);
  }
  if (!host.empty()) a.host = host;
  if (!port.empty()) {
    auto p = parseUnsigned(port);
    // Port 0 is accepted here, unlike in ParsePortRange.
    if (!p || *p > 65535) return Status(Code::kInvalid, "invalid api addr '" + addr + "'");
    a.port = static_cast<int>(*p);
  }
  return a;
}

Status SaveAccount(const std::string& config_path, const std::string& node_id, const std::string& password) {
  // Writes the two keys that ReadAccount reads back for a common node.
  return ini::WriteSection(config_path, "account", {{"node_id", node_id}, {"password", password}});
}

}  // namespace node::service
