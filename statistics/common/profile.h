// The job's command-line run type and the settings of its profile: where
// the profile lies for each run type, and the sections read from it.
#pragma once

#include <string>

#include "platform/base/result.h"
#include "platform/ini/ini.h"

namespace statistics {

// `-type` on the command line.
inline constexpr int kRunByDay = 1;
inline constexpr int kRunByHour = 2;

// Default of --conf-dir; the profiles lie below it.
inline constexpr const char* kDefaultConfDir = "/opt/tovan/zerin3/statistics";

// <conf_dir>/day/config/profile.ini for kRunByDay, else
// <conf_dir>/hour/config/profile.ini (invalid run types included).
std::string ProfilePath(const std::string& conf_dir, int run_type);

// The job's Redis database: 2 by day, 3 by hour; -1 for any other type.
int RedisDbIndex(int run_type);

// [zerin_statistics]
struct JobSettings {
  bool debug_mode = false;
  std::string pid_file;
  std::string log_file;
};

// kNotFound "section [zerin_statistics] not found", kInvalid
// "pid file name can't be empty!" or "log file name can't be empty!".
[[nodiscard]] platform::Result<JobSettings> ReadJobSettings(const platform::ini::Document& doc);

// The [db_*] and [redis] sections are read with mirel's readers
// (mirel/utils/profile_sections.h).

}  // namespace statistics
