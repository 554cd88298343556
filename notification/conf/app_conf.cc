// Finding and reading app.conf.
#include "notification/conf/app_conf.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/http/body_limit_setting.h"
#include "platform/http/front_door_setting.h"
#include "platform/http/stop_setting.h"
#include "platform/ini/ini.h"

namespace notification {

using platform::Code;
using platform::Result;
using platform::Status;

// Locates the settings file and turns it into an AppConf. GetRootPath makes an absolute directory
// out of the program path, working on the text alone, so symbolic links are not resolved.
// FindAppConf appends to its root without adding a separator and so relies on the trailing "/"
// that GetRootPath gives. LoadAppConf passes each field's present value as the fallback, which
// keeps most defaults in the struct, and then checks ranges.
Result<std::string> GetRootPath(const std::string& program) {
  auto slash = program.rfind('/');
  // A program directly under "/" keeps the slash as its directory; "bin/app" gives "bin".
  std::string dir = slash == std::string::npos ? std::string(".") : program.substr(0, slash == 0 ? 1 : slash);
  if (dir[0] != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return Status(Code::kIo, std::string("working directory: ") + std::strerror(errno));
    std::string base = cwd;
    dir = dir == "." ? base : base + "/" + dir;
  }
  // Clean "." and ".." parts and doubled slashes.
  std::string out;
  std::vector<std::string> parts;
  size_t i = 0;
  // The bound includes dir.size() so that the last part is handled too. "/srv/app/../conf"
  // collects srv and app, drops app at "..", adds conf, and ends as "/srv/conf/".
  while (i <= dir.size()) {
    size_t j = dir.find('/', i);
    if (j == std::string::npos) j = dir.size();
    std::string part = dir.substr(i, j - i);
    if (part == "..") {
      // A ".." at the top has nothing to remove and stays at "/".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  for (const auto& p : parts) out += "/" + p;
  return out + "/";
}

std::string FindAppConf(const std::string& conf_dir, const std::string& root) {
  if (!conf_dir.empty()) return conf_dir + "/app.conf";
  struct stat st {};
  if (::stat("conf/app.conf", &st) == 0) return "conf/app.conf";
  return root + "conf/app.conf";
}

Result<AppConf> LoadAppConf(const std::string& path) {
  AppConf c;
  auto doc = platform::ini::Document::ParseFile(path);
  if (!doc.ok()) {
    if (doc.status().code() == Code::kNotFound) return c;
    return doc.status();
  }
  const auto& d = *doc;
  c.log_filename = d.GetString("", "log_filename", c.log_filename);
  c.log_level = d.GetInt("", "log_level", c.log_level);
  if (c.log_level < 0 || c.log_level > 7) c.log_level = 7;
  c.log_daily = d.GetBool("", "log_daily", c.log_daily);
  c.log_maxdays = d.GetInt("", "log_maxdays", c.log_maxdays);
  c.log_maxlines = d.GetInt64("", "log_maxlines", c.log_maxlines);
  c.log_maxsize = d.GetInt64("", "log_maxsize", c.log_maxsize);
  c.db_driver = d.GetString("db", "driver", c.db_driver);
  c.db_source = d.GetString("db", "source", c.db_source);
  c.db_show_sql = d.GetBool("db", "show_sql", c.db_show_sql);
  c.db_utc = d.GetBool("db", "utc", c.db_utc);
  c.http_addr = d.GetString("", "http_addr", c.http_addr);
  c.http_port = d.GetInt("", "http_port", c.http_port);
  if (c.http_port < 0 || c.http_port > 65535) c.http_port = 8080;
  c.smtp_ca_file = d.GetString("", "smtp_ca_file", c.smtp_ca_file);
  c.smtp_timeout = d.GetInt("", "smtp_timeout", c.smtp_timeout);
  if (c.smtp_timeout <= 0) c.smtp_timeout = 30;
  // Read as signed and checked before the cast, since -1 would turn into a huge size_t. A value
  // out of range leaves the default.
  const int64_t queue = d.GetInt64("", "smtp_queue", static_cast<int64_t>(c.smtp_queue));
  if (queue >= 0 && queue <= kMaxSmtpQueue) c.smtp_queue = static_cast<size_t>(queue);
  auto max_body = platform::http::ReadBodyLimit(d, "", "max_body_bytes", c.max_body_bytes);
  if (!max_body.ok()) return max_body.status();
  c.max_body_bytes = *max_body;
  // Must follow the repair of smtp_timeout, from which it is derived: 30 gives 35 seconds, and
  // 5000 is cut to 3600.
  const int stop_default = std::clamp(c.smtp_timeout + 5, platform::http::kDefaultStopSeconds, 3600);
  auto stop_timeout = platform::http::ReadStopTimeout(d, "", "stop_timeout", stop_default);
  if (!stop_timeout.ok()) return stop_timeout.status();
  c.stop_timeout = *stop_timeout;
  if (platform::Status s = platform::http::ReadFrontDoorSettings(d, "http", &c.front_door); !s.ok()) return s;
  return c;
}

}  // namespace notification
