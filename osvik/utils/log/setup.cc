// ReadLogSettings / ApplyLogSettings.
#include "osvik/utils/log/setup.h"

#include "osvik/utils/log/syslog_mux.h"

namespace osvik::log {

// Turns an INI profile into LogSettings and applies them to a logger. Reading comes first and
// touches no logger, so a bad profile changes nothing. Both sections must exist even when syslog
// is disabled, but facility and tag are checked only when it is enabled.
platform::Result<LogSettings> ReadLogSettings(const platform::ini::Document& doc) {
  for (const char* section : {"log", "log.syslog"}) {
    if (!doc.HasSection(section)) {
      return platform::Status(platform::Code::kNotFound, std::string("section [") + section + "] missing");
    }
  }
  LogSettings s;
  s.level = doc.GetInt("log", "level", kDebug);
  s.syslog = doc.GetBool("log.syslog", "enable", false);
  if (!s.syslog) return s;
  auto facility = doc.ReadInt("log.syslog", "facility");
  if (!facility.ok()) return facility.status();
  s.facility = *facility;
  s.tag = doc.GetString("log.syslog", "tag");
  if (s.tag.empty()) return platform::Status(platform::Code::kInvalid, "no tag defines in syslog");
  s.network = doc.GetString("log.syslog", "network");
  s.addr = doc.GetString("log.syslog", "addr");
  s.async = doc.GetBool("log.syslog", "async", false);
  s.bufsize = doc.GetInt("log.syslog", "bufsize", 100);
  return s;
}

platform::Status ApplyLogSettings(const LogSettings& settings, Logger& logger) {
  // Set before the syslog output is tried, so the new threshold holds even if that fails.
  logger.SetLevel(settings.level);
  if (!settings.syslog) return {};
  // The shift leaves the low three bits free for a severity: facility 16 becomes 128.
  auto mux = SyslogMux::New(settings.network, settings.addr, settings.facility << 3, settings.tag, settings.async,
                            settings.bufsize);
  if (!mux.ok()) return mux.status();
  logger.AddMuxer(std::move(mux).value());
  return {};
}

}  // namespace osvik::log
