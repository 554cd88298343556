// Reading the job's profile sections.
#include "statistics/common/profile.h"

namespace statistics {

using platform::Code;
using platform::Status;

namespace {

Status noSection(const std::string& section) { return {Code::kNotFound, "section [" + section + "] not found"}; }

}  // namespace

std::string ProfilePath(const std::string& conf_dir, int run_type) {
  return conf_dir + (run_type == kRunByDay ? "/day/config/profile.ini" : "/hour/config/profile.ini");
}

int RedisDbIndex(int run_type) {
  if (run_type == kRunByDay) return 2;
  if (run_type == kRunByHour) return 3;
  return -1;
}

platform::Result<JobSettings> ReadJobSettings(const platform::ini::Document& doc) {
  const std::string s = "zerin_statistics";
  if (!doc.HasSection(s)) return noSection(s);
  JobSettings j;
  j.debug_mode = doc.GetBool(s, "debug_mode", false);
  j.pid_file = doc.GetString(s, "pid_file");
  j.log_file = doc.GetString(s, "log_file");
  if (j.pid_file.empty()) return Status(Code::kInvalid, "pid file name can't be empty!");
  if (j.log_file.empty()) return Status(Code::kInvalid, "log file name can't be empty!");
  return j;
}

platform::Result<DbSettings> ReadDbSettings(const platform::ini::Document& doc, const std::string& section) {
  if (!doc.HasSection(section)) return noSection(section);
  DbSettings d;
  d.url = doc.GetString(section, "url");
  d.max_life_time = doc.GetInt(section, "max_life_time", 0);
  d.max_open_conns = doc.GetInt(section, "max_open_conns", 0);
  d.max_idle_conns = doc.GetInt(section, "max_idle_conns", 0);
  return d;
}

platform::Result<RedisSettings> ReadRedisSettings(const platform::ini::Document& doc) {
  const std::string s = "redis";
  if (!doc.HasSection(s)) return noSection(s);
  RedisSettings r;
  r.url = doc.GetString(s, "url");
  r.max_idles = doc.GetInt(s, "max_idles", r.max_idles);
  r.idle_timeout = doc.GetInt(s, "idle_timeout", r.idle_timeout);
  return r;
}

}  // namespace statistics
