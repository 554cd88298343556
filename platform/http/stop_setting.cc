// Reading a service's stop bound from its settings.
#include "platform/http/stop_setting.h"

#include "platform/base/orderly_stop.h"

namespace platform::http {

// Reads the setting as text first, to tell an unset value from a malformed one, then hands the
// default or the parsed number to StopBound.
Result<std::chrono::milliseconds> ReadStopTimeout(const ini::Document& doc, const std::string& section,
                                                  const std::string& key, int def_seconds) {
  const std::string what = "[" + section + "] " + key;
  const std::string raw = doc.GetString(section, key);
  // Empty text leaves here, so the parse below only decides about values somebody wrote.
  if (raw.empty()) return StopBound(what, def_seconds);
  auto n = doc.ReadInt64(section, key);
  if (!n.ok()) return Status(Code::kInvalid, what + ": '" + raw + "' is not a number of seconds");
  return StopBound(what, *n);
}

}  // namespace platform::http
