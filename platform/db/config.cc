// Checking a Config and turning it into the driver's connect string.
#include <string>

#include "platform/db/internal.h"

namespace platform::db {

// The text leaves the password out.
std::string Config::Describe() const {
  if (driver == "sqlite3") return "sqlite3://" + sqlite_path;
  return driver + "://" + user + "@" + host + ":" + std::to_string(port) + "/" + database;
}

namespace detail {
namespace {

// ASCII letters, digits and underscores pass in the default C locale; an empty string does not.
bool plainWord(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

// The mysql back end reads name='value' with backslash escapes inside.
std::string quoted(const std::string& v) {
  // Backslash and quote each get a backslash in front, so a value cannot end its own quotes: it's
  // becomes 'it\'s'.
  std::string q = "'";
  for (char c : v) {
    if (c == '\\' || c == '\'') q += '\\';
    q += c;
  }
  return q + "'";
}

}  // namespace

// Returns the first problem found. *driver is written only on success, so a caller must check the
// status before using it. Zero time-outs pass; ConnectString leaves those out.
Status CheckConfig(const Config& cfg, Driver* driver) {
  if (cfg.max_open < 1) return {Code::kInvalid, "db: max_open must be at least 1"};
  if (cfg.max_idle < 0) return {Code::kInvalid, "db: max_idle must not be negative"};
  if (cfg.borrow_timeout.count() < 0 || cfg.max_lifetime.count() < 0 || cfg.connect_timeout.count() < 0 ||
      cfg.io_timeout.count() < 0)
    return {Code::kInvalid, "db: time-outs must not be negative"};
  if (cfg.driver == "mysql") {
    if (cfg.host.empty()) return {Code::kInvalid, "db: mysql needs a host"};
    if (cfg.port < 1 || cfg.port > 65535) return {Code::kInvalid, "db: bad mysql port " + std::to_string(cfg.port)};
    if (cfg.user.empty()) return {Code::kInvalid, "db: mysql needs a user"};
    // The charset goes into the connect string without quotes, so a space in it would start
    // another setting.
    if (!plainWord(cfg.charset)) return {Code::kInvalid, "db: bad charset '" + cfg.charset + "'"};
    // quoted() leaves a NUL as it is, so it is refused here. An empty password or database is
    // accepted.
    for (const std::string* s : {&cfg.host, &cfg.user, &cfg.password, &cfg.database})
      if (s->find('\0') != std::string::npos) return {Code::kInvalid, "db: NUL in a mysql setting"};
    *driver = Driver::kMysql;
    return Status::Ok();
  }
  if (cfg.driver == "sqlite3") {
    if (cfg.sqlite_path.empty()) return {Code::kInvalid, "db: sqlite3 needs a file path"};
    // The sqlite3 back end's connect string cannot carry these characters.
    if (cfg.sqlite_path.find_first_of(std::string("\"\0", 2)) != std::string::npos)
      return {Code::kInvalid, "db: sqlite3 path must not contain '\"' or NUL"};
    *driver = Driver::kSqlite;
    return Status::Ok();
  }
  return {Code::kInvalid, "db: unknown driver '" + cfg.driver + "' (want mysql or sqlite3)"};
}

// Relies on CheckConfig having accepted cfg: the sqlite path and the charset are written without
// escaping. The mysql result holds the password in plain text, so log Describe() instead.
std::string ConnectString(const Config& cfg, Driver driver) {
  if (driver == Driver::kSqlite) {
    std::string s = "db=\"" + cfg.sqlite_path + "\"";
    // A zero time-out adds no setting, which leaves the choice to the back end. io_timeout is not
    // used for sqlite3.
    if (cfg.connect_timeout.count() > 0) s += " timeout=" + std::to_string(cfg.connect_timeout.count());
    return s;
  }
  std::string s = "host=" + quoted(cfg.host) + " port=" + std::to_string(cfg.port) + " user=" + quoted(cfg.user) +
                  " password=" + quoted(cfg.password) + " charset=" + cfg.charset;
  if (!cfg.database.empty()) s += " dbname=" + quoted(cfg.database);
  if (cfg.connect_timeout.count() > 0) s += " connect_timeout=" + std::to_string(cfg.connect_timeout.count());
  // One setting bounds both directions: an io_timeout count of 5 gives read_timeout=5 and
  // write_timeout=5.
  if (cfg.io_timeout.count() > 0) {
    s += " read_timeout=" + std::to_string(cfg.io_timeout.count());
    s += " write_timeout=" + std::to_string(cfg.io_timeout.count());
  }
  return s;
}

}  // namespace detail
}  // namespace platform::db
