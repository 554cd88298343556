// Reading a route class's body limit from a service's settings.
#include "platform/http/body_limit_setting.h"

namespace platform::http {

Result<size_t> ReadBodyLimit(const ini::Document& doc, const std::string& section, const std::string& key, size_t def) {
  const std::string raw = doc.GetString(section, key);
  // The default goes back as given, without the range check below.
  if (raw.empty()) return def;
  auto n = doc.ReadInt64(section, key);
  // The sign is tested before the cast, which would turn -1 into a huge unsigned number;
  // 1073741824 still passes and 1073741825 is refused.
  if (!n.ok() || *n < 1 || static_cast<uint64_t>(*n) > kMaxBodyLimitBytes) {
    return Status(Code::kInvalid, "[" + section + "] " + key + ": '" + raw + "' is not a body limit 1.." +
                                      std::to_string(kMaxBodyLimitBytes) + " bytes");
  }
  return static_cast<size_t>(*n);
}

}  // namespace platform::http
