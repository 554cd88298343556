// Reading the shared profile sections.
#include "mirel/utils/profile_sections.h"

namespace mirel {

// Copies database and Redis settings out of a parsed profile, where a missing section is an error
// but a missing integer falls back to a default.
platform::Status NoSection(const std::string& section) {
  return {platform::Code::kNotFound, "section [" + section + "] not found"};
}

platform::Result<DbSettings> ReadDbSettings(const platform::ini::Document& doc, const std::string& section) {
  if (!doc.HasSection(section)) return NoSection(section);
  DbSettings d;
  d.url = doc.GetString(section, "url");
  d.max_life_time = doc.GetInt(section, "max_life_time", 0);
  d.max_open_conns = doc.GetInt(section, "max_open_conns", 0);
  d.max_idle_conns = doc.GetInt(section, "max_idle_conns", 0);
  return d;
}

platform::Result<RedisSettings> ReadRedisSettings(const platform::ini::Document& doc) {
  const std::string s = "redis";
  if (!doc.HasSection(s)) return NoSection(s);
  RedisSettings r;
  r.url = doc.GetString(s, "url");
  // The member's own initial value is passed as the fallback, so the defaults 3 and 240 are stated
  // only in the struct.
  r.max_idles = doc.GetInt(s, "max_idles", r.max_idles);
  r.idle_timeout = doc.GetInt(s, "idle_timeout", r.idle_timeout);
  return r;
}

}  // namespace mirel
