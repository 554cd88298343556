// Reading the job's profile sections.
#include "statistics/common/profile.h"

#include "mirel/utils/profile_sections.h"

namespace statistics {

using platform::Code;
using platform::Status;

// Maps the run type to a profile path and a Redis database number, and reads the job's own
// settings from a parsed profile. An unknown run type gets the hourly path but index -1, so only
// the index reveals it.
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
  if (!doc.HasSection(s)) return mirel::NoSection(s);
  JobSettings j;
  j.debug_mode = doc.GetBool(s, "debug_mode", false);
  j.pid_file = doc.GetString(s, "pid_file");
  j.log_file = doc.GetString(s, "log_file");
  // When both names are empty, this message is the one returned.
  if (j.pid_file.empty()) return Status(Code::kInvalid, "pid file name can't be empty!");
  if (j.log_file.empty()) return Status(Code::kInvalid, "log file name can't be empty!");
  return j;
}

}  // namespace statistics
