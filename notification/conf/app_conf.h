// The service's settings file, app.conf: where it is found and the keys
// the program reads. "db::driver" is key "driver" of section [db].
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/base/result.h"
#include "platform/http/server.h"

namespace notification {

// Waiting mails hold their whole text: the most the queue may hold.
inline constexpr int64_t kMaxSmtpQueue = 100000;

struct AppConf {
  std::string log_filename;  // relative to the root directory; "" writes no log file
  int log_level = 7;
  bool log_daily = true;
  int log_maxdays = 7;
  int64_t log_maxlines = 0;
  int64_t log_maxsize = 0;
  std::string db_driver;
  std::string db_source;
  bool db_show_sql = false;
  bool db_utc = false;
  // The listener: the routes check no caller, so only the local host by
  // default.
  std::string http_addr = "127.0.0.1";
  int http_port = 8080;
  // PEM file of certificate authorities the SMTP server's certificate may
  // chain to beside the system's; "" for the system's alone.
  std::string smtp_ca_file;
  // The bound of one mail's whole SMTP dialogue, in seconds (above 0).
  int smtp_timeout = 30;
  // Mails that wait for a delivery while the most that run at once are
  // under way ("smtp_queue", 0 to kMaxSmtpQueue); one more is not sent and
  // recorded so.
  size_t smtp_queue = 1000;
  // The largest request body read ("max_body_bytes"); a longer one is
  // answered 413 before it is read. Above the longest recipient list.
  size_t max_body_bytes = size_t{4} << 20;
  // How long a stop on SIGTERM may take to answer the requests taken, the
  // mails under way included ("stop_timeout", seconds 1..3600). Unset: 5 s
  // more than a mail's dialogue may take, at least 30 s.
  std::chrono::milliseconds stop_timeout{35000};
  // Deadlines and the body budget, from [http] (the keys of
  // platform/http/front_door_setting.h).
  platform::http::ServerOptions front_door;
};

// The directory part of the program path (argv[0]; "." without a "/"),
// made absolute against the working directory, with a trailing "/".
// kIo when the working directory cannot be read.
[[nodiscard]] platform::Result<std::string> GetRootPath(const std::string& program);

// The settings file to read: `conf_dir`/app.conf when a directory was
// named, else conf/app.conf under the working directory when it exists,
// else conf/app.conf under `root`.
std::string FindAppConf(const std::string& conf_dir, const std::string& root);

// Reads the file; a missing file gives every default, a key that is
// missing or does not parse as its type gives its default, but for
// max_body_bytes and stop_timeout. kInvalid when the file does not parse
// or one of those two is wrong, kIo when it cannot be read.
[[nodiscard]] platform::Result<AppConf> LoadAppConf(const std::string& path);

}  // namespace notification
