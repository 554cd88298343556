// Logging set-up of a service from its INI profile: the threshold from
// [log] and an optional syslog output from [log.syslog].
//
//   [log]         level = 7                 (default 7)
//   [log.syslog]  enable = false            (default false)
//                 network, addr             (default empty: local syslog)
//                 facility = 16             (integer, required when enabled)
//                 tag = transfer            (required when enabled)
//                 async = false, bufsize = 100
#pragma once

#include <string>

#include "osvik/utils/log/log.h"
#include "platform/base/result.h"
#include "platform/ini/ini.h"

namespace osvik::log {

struct LogSettings {
  int level = kDebug;
  bool syslog = false;
  std::string network;
  std::string addr;
  int facility = 0;
  std::string tag;
  bool async = false;
  int bufsize = 100;
};

// Reads the keys above. Errors (the service must not start): kNotFound when
// section [log] or [log.syslog] is missing; with syslog enabled, the INI
// reader's error for a missing or non-integer facility and kInvalid "no tag
// defines in syslog" for an empty tag.
[[nodiscard]] platform::Result<LogSettings> ReadLogSettings(const platform::ini::Document& doc);

// Sets the logger's level and, when syslog is enabled, adds a syslog output
// with priority facility << 3. Returns the dial error when that output could
// not be made: nothing was added, and the service goes on without syslog.
[[nodiscard]] platform::Status ApplyLogSettings(const LogSettings& settings, Logger& logger = Std());

}  // namespace osvik::log
