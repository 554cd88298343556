// Sections that the profiles of the statistics job and the data query
// service share: a MySQL pool's settings and the Redis pool's.
#pragma once

#include <string>

#include "platform/base/result.h"
#include "platform/ini/ini.h"

namespace mirel {

// [db_log], [db_report], [db_user]. A missing or non-numeric integer is 0.
struct DbSettings {
  std::string url;
  int max_life_time = 0;
  int max_open_conns = 0;
  int max_idle_conns = 0;
};

// kNotFound "section [<section>] not found".
[[nodiscard]] platform::Result<DbSettings> ReadDbSettings(const platform::ini::Document& doc,
                                                          const std::string& section);

// [redis]. A missing or non-numeric integer takes its default.
struct RedisSettings {
  std::string url;
  int max_idles = 3;
  int idle_timeout = 240;
};

// kNotFound "section [redis] not found".
[[nodiscard]] platform::Result<RedisSettings> ReadRedisSettings(const platform::ini::Document& doc);

// kNotFound "section [<section>] not found".
platform::Status NoSection(const std::string& section);

}  // namespace mirel
