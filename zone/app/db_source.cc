// From [db] driver and source to a database configuration.
#include "zone/app/db_source.h"

#include "mirel/utils/db/mysql.h"

namespace zone::app {

platform::Result<platform::db::Config> DbConfig(std::string_view driver, std::string_view source, bool utc) {
  platform::db::Config cfg;
  if (driver == "mysql") {
    auto parsed = mirel::db::ParseDsn(source);
    if (!parsed.ok()) return parsed.status();
    cfg = std::move(*parsed);
    // Set after the move, which replaces the whole configuration.
    cfg.driver = "mysql";
  } else if (driver == "sqlite3") {
    cfg.driver = "sqlite3";
    cfg.sqlite_path = std::string(source);
  } else {
    return platform::Status(platform::Code::kInvalid, "[db] unknown driver '" + std::string(driver) + "'");
  }
  // Applied after the branches for the same reason, so these values override whatever the parsed
  // source set.
  cfg.utc = utc;
  cfg.max_open = 200;
  cfg.max_idle = 20;
  return cfg;
}

// Cuts from the first ':' to the last '@', so a password containing '@' is covered:
// "u:p@x@tcp(h)/d" becomes "u:***@tcp(h)/d". Text without that pattern comes back unchanged.
std::string RedactSource(std::string_view source) {
  std::string s(source);
  size_t at = s.rfind('@');
  size_t colon = s.find(':');
  if (at == std::string::npos || colon == std::string::npos || colon > at) return s;
  return s.substr(0, colon + 1) + "***" + s.substr(at);
}

}  // namespace zone::app
